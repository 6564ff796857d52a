#include "app/app_entry.h"

#include "app/desktop_shell.h"
#include "app/platform_registry.h"
#include "app/service_accessors.h"
#include "services/vellumix_auth_service.h"
#include "theme/vellumix_theme.h"
#include "utils/detached_tasks.h"

#include <QCoro/QCoroQml>
#include <QCoreApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

namespace {

void initializeUiBinding(QQmlApplicationEngine &engine)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    engine.setUiLanguage(QStringLiteral("en_US"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Vellumix/fonts/MaterialIcons-Regular.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Vellumix/fonts/forkawesome-webfont.ttf"));
    QFont font = QGuiApplication::font();
    font.setFamilies({QStringLiteral("SF Pro Display"), QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    // The screens name "SF Pro Display" alone; where it is missing, a sans-serif face of the system stands
    // in (Segoe UI on Windows, Tahoma where Segoe UI is missing as under Wine, DejaVu Sans on Linux) rather
    // than the system's default face, which on Windows may be a serif one.
    QFont::insertSubstitutions(QStringLiteral("SF Pro Display"),
                               {QStringLiteral("Segoe UI"), QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    QGuiApplication::setFont(font);
    engine.addImportPath(QStringLiteral("qrc:/"));
    QCoro::Qml::registerTypes();
    VellumixTheme::instance().followAppearance(PlatformRegistry::instance().appearance());
}

} // namespace

QCoro::Task<bool> runVellumixApp(QQmlApplicationEngine &engine)
{
    initializeUiBinding(engine);
    co_await vellumixAuthService().initialize();
    engine.load(QUrl(QStringLiteral("qrc:/Vellumix/VellumixDesktopApp.qml")));
    co_return !engine.rootObjects().isEmpty();
}

namespace {

QCoro::Task<> showVellumixApp(QQmlApplicationEngine &engine)
{
    if (!DesktopShell::instance().claimInstance()) {
        // The running client came forward instead; this one ends as soon as its event loop runs.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        co_return;
    }
    bool shown = false;
    try {
        shown = co_await runVellumixApp(engine);
    } catch (const std::exception &failure) {
        qCritical().noquote() << "Vellumix could not start:" << failure.what();
    }
    if (!shown)
        QCoreApplication::exit(1);
    else
        DesktopShell::instance().attach(engine);
}

} // namespace

void startVellumixApp(QQmlApplicationEngine &engine)
{
    DetachedTasks::instance().start(showVellumixApp(engine), QStringLiteral("The start-up"));
}
