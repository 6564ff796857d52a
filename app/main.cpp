// Entry points of the application library, called by the host program.

#include "app/app_entry.h"
#include "app/platform_registry.h"
#include "app/plugin_registrant.h"
#include "platform/appearance.h"
#include "platform/platform.h"
#include "platform/url_opener.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>

extern "C" Q_DECL_EXPORT void vellumixRegisterNativePlugin(const char *name, void *plugin)
{
    PlatformRegistry::instance().registerNativePlugin(QString::fromUtf8(name), plugin);
}

// The application's `main`: registers the platform side of the native services, then runs the start-up
// coroutine. Quits the event loop with 1 when the root of the interface cannot be shown.
extern "C" Q_DECL_EXPORT void vellumixMain(QQmlApplicationEngine *engine)
{
    Platform::prepareProcess();
    auto &registry = PlatformRegistry::instance();
    registry.setAppearance(Platform::appearance());
    registry.setUrlOpener(Platform::urlOpener());
    PluginRegistrant::registerAll(registry, PluginRegistrant::defaultRegistrations());

    startVellumixApp(*engine);
}
