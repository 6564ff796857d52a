/*
 * Wires the application's services together, each built the first time its accessor is called. The
 * helpers first look into the platform registry and fill an empty slot with the real part, so
 * whatever start-up or a test put there beforehand is used instead. The accessors call one another
 * for their dependencies, and these calls must never form a circle, because re-entering a static
 * that is still being initialised is undefined. A slot changed after a service was built does not
 * reach that service.
 */
#include "app/service_accessors.h"

#include "app/platform_registry.h"
#include "platform/data_protection.h"
#include "platform/folder_identity_reader.h"
#include "platform/folder_system.h"
#include "platform/folder_watcher.h"
#include "platform/known_folders.h"
#include "platform/login_start.h"
#include "platform/platform.h"
#include "platform/sync_folder_paths.h"
#include "platform/url_opener.h"
#include "services/vellumix_autostart_service.h"
#include "services/cloud_api_file_client.h"
#include "utils/system_sync_clock.h"

#include "identity/desktop_google_sign_in_client.h"
#include "identity/firebase_identity_provider.h"
#include "net/qt_http_client.h"
#include "platform/preferences_location.h"
#include "platform/preferences_store.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_file_store.h"
#include "services/vellumix_update_service.h"
#include "utils/service_base_url.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>


// Built on first use and deliberately leaked: screens and coroutines may still hold them at exit.

namespace {

// The platform slots the services need, filled with the real parts when start-up (or a test) left them
// empty.

HttpClient &httpClient(PlatformRegistry &registry)
{
    if (!registry.httpClient())
        registry.setHttpClient(std::make_unique<QtHttpClient>());
    return *registry.httpClient();
}

// Derives the folder from the location of the preferences file: a path of /a/b/x.json would give
// /a/b. Returns nullopt when no such location is known, and each caller decides how to go on
// without a folder.
std::optional<QString> applicationDataFolder(PlatformRegistry &registry)
{
    static const auto fallbackFolders = Platform::knownFolders();
    const KnownFolders &folders = registry.knownFolders() ? *registry.knownFolders() : *fallbackFolders;
    const auto preferencesFile = PreferencesLocation::filePath(folders);
    if (!preferencesFile)
        return std::nullopt;
    return QFileInfo(*preferencesFile).absolutePath();
}

// Without a folder the store is still created, but with nullopt in place of a file path, so
// callers always get a reference.
PreferencesStore &preferences(PlatformRegistry &registry)
{
    if (!registry.preferences()) {
        const auto folder = applicationDataFolder(registry);
        registry.setPreferences(std::make_unique<PreferencesStore>(
            folder ? std::optional<QString>(QDir(*folder).filePath(QStringLiteral("preferences.json"))) : std::nullopt));
    }
    return *registry.preferences();
}

DataProtection &dataProtection(PlatformRegistry &registry)
{
    if (!registry.dataProtection()) {
        const auto folder = applicationDataFolder(registry);
        // Set through the registry, which also makes it the process default.
        registry.setDataProtection(Platform::dataProtection(folder.value_or(QString())));
    }
    return *registry.dataProtection();
}

IdentityProvider &identityProvider(PlatformRegistry &registry)
{
    if (!registry.identityProvider()) {
        // Fetched first because the two closures below refer to it. They capture the object behind
        // the reference, not the local name, so they stay usable after this function returns, as
        // long as the registry keeps that object.
        DataProtection &protection = dataProtection(registry);
        const auto folder = applicationDataFolder(registry);
        FirebaseIdentityProvider::Storage storage;
        storage.userFilePath = folder ? QDir(*folder).filePath(QStringLiteral("identity_user.json")) : QString();
        storage.seal = [&protection](QString plain) { return protection.protectText(std::move(plain)); };
        storage.unseal = [&protection](QString stored) { return protection.unprotectText(std::move(stored)); };
        registry.setIdentityProvider(std::make_unique<FirebaseIdentityProvider>(httpClient(registry), std::move(storage)));
    }
    return *registry.identityProvider();
}

GoogleSignInClient &googleSignInClient()
{
    static DesktopGoogleSignInClient client;
    return client;
}

} // namespace

// The order in which the arguments are evaluated is not fixed. Either order works, because both
// paths reach the identity provider through the helper that creates it only once.
VellumixAuthService &vellumixAuthService()
{
    static auto *service = new VellumixAuthService(&identityProvider(PlatformRegistry::instance()),
                                                   &vellumixCloudApiService(), &googleSignInClient());
    return *service;
}

VellumixCloudApiService &vellumixCloudApiService()
{
    // The lambda runs once, while the static is initialised, so the base address is also resolved
    // only then for this service.
    static auto *service = [] {
        auto &registry = PlatformRegistry::instance();
        return new VellumixCloudApiService(httpClient(registry), identityProvider(registry), preferences(registry),
                                           ServiceBaseUrl::resolve(), &dataProtection(registry));
    }();
    return *service;
}

VellumixFileStore &vellumixFileStore()
{
    static auto *service = [] {
        auto &registry = PlatformRegistry::instance();
        // The client receives the accessor function, not its result, so this line does not build
        // the cloud service itself. The client is allocated without an owner, as the store takes
        // it by reference and lives until the process ends.
        return new VellumixFileStore(preferences(registry), *new CloudApiFileClient(&vellumixCloudApiService));
    }();
    return *service;
}

VellumixDesktopSyncService &vellumixDesktopSyncService()
{
    // The statics inside the lambda keep the platform parts alive beyond its end, since the
    // service is handed bare pointers.
    static auto *service = [] {
        static SystemSyncClock clock;
        static const auto paths = Platform::syncFolderPaths();
        static const auto folderSystem = Platform::folderSystem();
        static const auto identities = Platform::folderIdentityReader();
        // Released from its unique_ptr, so unlike its neighbours it is not destroyed at exit.
        static auto *watcher = Platform::folderWatcher().release();
        auto &registry = PlatformRegistry::instance();
        return new VellumixDesktopSyncService(vellumixAuthService(), vellumixCloudApiService(), vellumixFileStore(),
                                              {&preferences(registry), &clock, paths.get(), folderSystem.get(),
                                               registry.folderPicker(), watcher, identities.get()});
    }();
    return *service;
}

VellumixUpdateService &vellumixUpdateService()
{
    static auto *service = [] {
        auto &registry = PlatformRegistry::instance();
        if (!registry.urlOpener())
            registry.setUrlOpener(Platform::urlOpener());
        // Shares the HTTP client and the preferences with the other services through the registry,
        // and takes its base address from the same resolve() as the cloud service.
        return new VellumixUpdateService(httpClient(registry), preferences(registry), *registry.urlOpener(),
                                         QUrl(ServiceBaseUrl::resolve()));
    }();
    return *service;
}

// Needs the QCoreApplication to exist, because the program's folder is asked from it.
VellumixAutostartService &vellumixAutostartService()
{
    static auto *service = [] {
        // The desktop client and vellumix-cli sit side by side; either one switches the client's entry.
        static const auto loginStart = Platform::loginStart(QCoreApplication::applicationDirPath());
        return new VellumixAutostartService(loginStart.get());
    }();
    return *service;
}
