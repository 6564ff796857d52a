#pragma once

#include <QString>

// A desktop notification: a title and one line of text from the application, shown by the desktop.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // False when the desktop has no way to show it right now.
    virtual bool notify(const QString &title, const QString &body) = 0;
};
