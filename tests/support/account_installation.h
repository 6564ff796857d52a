#pragma once

#include "identity/desktop_google_sign_in_client.h"
#include "identity/firebase_identity_provider.h"
#include "net/qt_http_client.h"
#include "platform/linux/linux_data_protection.h"
#include "platform/preferences_store.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_api_service.h"

#include <optional>

// One installation of the client over the files in `dataFolder`, wired like the application but with real
// parts only: a restart is a new instance over the same folder, a second device one over another folder.
struct AccountInstallation {
    AccountInstallation(const QString &dataFolder, const QString &baseUrl);
    Q_DISABLE_COPY_MOVE(AccountInstallation)

    // A stored preferences value, as the next read of the store sees it.
    std::optional<QString> stored(const QString &key);

    QtHttpClient http;
    LinuxDataProtection protection;
    PreferencesStore preferences;
    FirebaseIdentityProvider identity;
    DesktopGoogleSignInClient google;
    VellumixCloudApiService cloud;
    VellumixAuthService auth;
};
