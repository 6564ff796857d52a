/*
 * Caches the theme at construction and refreshes it from native messages while registered as an
 * application-wide event filter. The filter is installed only if the application object already
 * exists.
 */
#include "platform/windows/windows_appearance.h"

#include "platform/windows/win32_appearance.h"

#include <QCoreApplication>

WindowsAppearance::WindowsAppearance(QObject *parent) : Appearance(parent), m_dark(Win32Appearance::isDark())
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowsAppearance::~WindowsAppearance()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowsAppearance::nativeEventFilter(const QByteArray &, void *message, qintptr *)
{
    const auto *msg = static_cast<const MSG *>(message);
    if (!Win32Appearance::isThemeChange(msg->message, msg->lParam))
        return false;
    const bool dark = Win32Appearance::isDark();
    // One theme switch can bring several messages; comparing first makes changed() fire once.
    if (dark != m_dark) {
        m_dark = dark;
        Q_EMIT changed();
    }
    // False lets the message travel on to Qt and other filters.
    return false;
}
