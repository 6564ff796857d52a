#include "app/service_accessors.h"

#include "app/platform_registry.h"
#include "net/qt_http_client.h"
#include "platform/preferences_store.h"
#include "platform/url_opener.h"

#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_file_store.h"
#include "services/vellumix_update_service.h"

// Built on first use and deliberately leaked: screens and coroutines may still hold them at exit.

namespace {

QtHttpClient &sharedHttpClient()
{
    static auto *client = new QtHttpClient();
    return *client;
}

QUrl serviceBaseUrl()
{
    const QString configured = qEnvironmentVariable("VELLUMIX_SERVICE_BASE_URL");
    return QUrl(configured.isEmpty() ? QStringLiteral(VELLUMIX_DEFAULT_SERVICE_BASE_URL) : configured);
}

} // namespace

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
    static auto *service = new VellumixDesktopSyncService();
    return *service;
}

VellumixUpdateService &vellumixUpdateService()
{
    auto &registry = PlatformRegistry::instance();
    Q_ASSERT(registry.preferences() && registry.urlOpener());
    static auto *service = new VellumixUpdateService(sharedHttpClient(), *registry.preferences(), *registry.urlOpener(),
                                                     serviceBaseUrl());
    return *service;
}
