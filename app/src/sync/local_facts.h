#pragma once

#include "models/remote_cloud_file.h"
#include "models/vellumix_file.h"

#include <QString>

#include <optional>

// What a run knows of a local file before any hash is taken or byte is sent.
struct LocalFacts {
    QString changeKey;
    // The change key differs from the one recorded.
    bool changed = false;
    // The cloud file it belongs to, when known: by the listing's path, else by the index's id.
    std::optional<QString> id;
    const RemoteCloudFile *cloud = nullptr;
    const VellumixFile *stored = nullptr; // the index's entry before the run
    std::optional<QString> previousHash;
    // While cloud changes are taken over, for a cloud copy listed at the file's own path: that copy as
    // recorded now, and whether it differs from the record of the last run.
    std::optional<QString> cloudRecord;
    bool cloudChanged = false;

    bool hasCloudFile() const { return id && !id->isEmpty(); }
    bool hasPreviousHash() const { return previousHash && !previousHash->isEmpty(); }
};
