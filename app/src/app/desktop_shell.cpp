#include "app/desktop_shell.h"

#include "app/desktop_notices.h"
#include "app/desktop_tray.h"
#include "app/service_accessors.h"
#include "app/single_instance.h"
#include "platform/desktop_notifier.h"
#include "platform/platform.h"
#include "services/vellumix_autostart_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QWindow>

namespace {

// The desktop's notification service where the system has one, else the tray icon's message.
class ShellNotifier final : public DesktopNotifier {
public:
    explicit ShellNotifier(DesktopTray &tray) : m_system(Platform::systemNotifier()), m_tray(tray) {}
    bool notify(const QString &title, const QString &body) override
    {
        return (m_system && m_system->notify(title, body)) || m_tray.showMessage(title, body);
    }

private:
    std::unique_ptr<DesktopNotifier> m_system;
    DesktopTray &m_tray;
};

} // namespace

DesktopShell &DesktopShell::instance()
{
    // Lives as long as the process, like the services it shows.
    static auto *shell = new DesktopShell;
    return *shell;
}

DesktopShell::DesktopShell() = default;
DesktopShell::~DesktopShell() = default;

bool DesktopShell::claimInstance()
{
    if (!m_instance) {
        // The home folder tells users and their profiles apart.
        m_instance = std::make_unique<SingleInstance>(QDir::homePath());
    }
    return m_instance->claim();
}

void DesktopShell::attach(QQmlApplicationEngine &engine)
{
    if (m_tray)
        return;
    QWindow *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow *>(engine.rootObjects().first());
    // A host may show the interface inside a window of its own: closing, hiding and showing are about the
    // program's top-level window.
    while (window && window->parent())
        window = window->parent();
    m_tray = std::make_unique<DesktopTray>(vellumixAuthService(), vellumixDesktopSyncService());
    m_tray->setWindow(window);
    m_tray->show();
    if (m_instance)
        connect(m_instance.get(), &SingleInstance::activationRequested, m_tray.get(), &DesktopTray::showWindow);
    // Started with the session: straight to the tray, when there is one to come back from.
    if (window && m_tray->isVisible() && QCoreApplication::arguments().contains(QStringLiteral("--background")))
        window->hide();

    m_notifier = std::make_unique<ShellNotifier>(*m_tray);
    m_notices = std::make_unique<DesktopNotices>(vellumixDesktopSyncService(), vellumixUpdateService(), *m_notifier);
}
