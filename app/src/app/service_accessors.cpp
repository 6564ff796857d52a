#include "app/service_accessors.h"

#include "app/platform_registry.h"
#include "platform/preferences_store.h"
#include "services/cloud_api_file_client.h"

#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_file_store.h"
#include "services/vellumix_update_service.h"

// Built on first use and deliberately leaked: screens and coroutines may still hold them at exit.

VellumixAuthService &vellumixAuthService()
{
    static auto *service = new VellumixAuthService(PlatformRegistry::instance().identityProvider());
    return *service;
}

VellumixCloudApiService &vellumixCloudApiService()
{
    static auto *service = new VellumixCloudApiService();
    return *service;
}

VellumixFileStore &vellumixFileStore()
{
    static auto *service = [] {
        PreferencesStore *preferences = PlatformRegistry::instance().preferences();
        if (!preferences) // no preferences plugin: the index lives in memory only
            preferences = new PreferencesStore(std::nullopt);
        return new VellumixFileStore(*preferences, *new CloudApiFileClient(vellumixCloudApiService()));
    }();
    return *service;
}

VellumixDesktopSyncService &vellumixDesktopSyncService()
{
    static auto *service = new VellumixDesktopSyncService();
    return *service;
}

VellumixUpdateService &vellumixUpdateService()
{
    static auto *service = new VellumixUpdateService();
    return *service;
}
