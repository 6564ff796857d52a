#include "platform/linux/linux_desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

LinuxDesktopNotifier::LinuxDesktopNotifier(QDBusConnection bus) : m_bus(std::move(bus)) {}

bool LinuxDesktopNotifier::notify(const QString &title, const QString &body)
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    // The body is plain text: the server may read markup in it, so the few markup characters are escaped.
    const QString plainBody = body.toHtmlEscaped();
    call << QStringLiteral("Vellumix") << uint(0) << QStringLiteral("app.vellumix.Vellumix") << title << plainBody
         << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("app.vellumix.Vellumix")}}
         << int(-1);
    // Not waited for: a slow notification server must not hold up the window.
    return m_bus.send(call);
}
