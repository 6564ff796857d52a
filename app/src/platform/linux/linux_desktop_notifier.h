/*
 * Sends each notification as one D-Bus method call on the connection it holds; a true result means
 * the message was queued, not shown.
 */
#pragma once

#include "platform/desktop_notifier.h"

#include <QDBusConnection>

// org.freedesktop.Notifications on the session bus.
class LinuxDesktopNotifier final : public DesktopNotifier {
public:
    explicit LinuxDesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());

    bool notify(const QString &title, const QString &body) override;

private:
    QDBusConnection m_bus;
};
