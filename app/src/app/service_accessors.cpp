#include "app/service_accessors.h"

#include "app/platform_registry.h"
#include "platform/linux/linux_folder_system.h"
#include "platform/linux/linux_sync_folder_paths.h"
#include "utils/system_sync_clock.h"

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
    static auto *service = new VellumixFileStore();
    return *service;
}

VellumixDesktopSyncService &vellumixDesktopSyncService()
{
    static auto *service = [] {
        static SystemSyncClock clock;
        static LinuxSyncFolderPaths paths;
        static LinuxFolderSystem folderSystem;
        const PlatformRegistry &registry = PlatformRegistry::instance();
        return new VellumixDesktopSyncService(
            vellumixAuthService(), vellumixCloudApiService(), vellumixFileStore(),
            {registry.preferences(), &clock, &paths, &folderSystem, registry.folderPicker()});
    }();
    return *service;
}

VellumixUpdateService &vellumixUpdateService()
{
    static auto *service = new VellumixUpdateService();
    return *service;
}
