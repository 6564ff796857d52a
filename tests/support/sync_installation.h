#pragma once

#include "services/cloud_api_file_client.h"
#include "services/vellumix_file_store.h"
#include "support/account_installation.h"

// An installation with the sync engine over its own data folder, wired as the application wires it.
struct SyncInstallation : AccountInstallation {
    SyncInstallation(const QString &dataFolder, const QString &baseUrl)
        : AccountInstallation(dataFolder, baseUrl), files(cloud), store(preferences, files)
    {
    }

    CloudApiFileClient files;
    VellumixFileStore store;
};
