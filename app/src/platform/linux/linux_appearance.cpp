/*
 * Keeps one dark-or-light flag current and emits `changed` when it flips. Scheme and palette
 * changes both lead to `refresh`, which decides anew from the environment variable, then Qt's
 * scheme, then the palette.
 */
#include "platform/linux/linux_appearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

LinuxAppearance::LinuxAppearance(QObject *parent) : Appearance(parent)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, &LinuxAppearance::refresh);
#endif
    if (qApp)
        qApp->installEventFilter(this);
    refresh();
}

bool LinuxAppearance::isDark() const
{
    return m_dark;
}

bool LinuxAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees the events of its other objects too, hence the check of the
    // receiver.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        refresh();
    return false;
}

void LinuxAppearance::refresh()
{
    bool dark = false;
    const QByteArray pinned = qgetenv("VELLUMIX_COLOR_SCHEME");
    // Any other value, or none, leaves the choice to the desktop.
    if (pinned == "dark" || pinned == "light") {
        dark = pinned == "dark";
    } else {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        const auto scheme = QGuiApplication::styleHints()->colorScheme();
        if (scheme != Qt::ColorScheme::Unknown)
            dark = scheme == Qt::ColorScheme::Dark;
        else
#endif
            // Older Qt has no colour-scheme hint: a dark window background is the desktop's dark mode.
            dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    }
    // One switch of the desktop may arrive by both routes; listeners hear of it once.
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
}
