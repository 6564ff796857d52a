#pragma once

#include <QObject>

#include <memory>

class DesktopNotices;
class DesktopNotifier;
class DesktopTray;
class QQmlApplicationEngine;
class SingleInstance;

// What makes the client live on the desktop beside its window: one instance per user, the tray icon,
// closing to the tray, starting in the background at login, and notifications.
class DesktopShell final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopShell)
public:
    static DesktopShell &instance();
    ~DesktopShell() override;

    // False when a running client was asked to come forward instead; this process should end then.
    bool claimInstance();
    // Once the root window exists.
    void attach(QQmlApplicationEngine &engine);

private:
    DesktopShell();

    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<DesktopTray> m_tray;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<DesktopNotices> m_notices;
};
