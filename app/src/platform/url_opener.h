#pragma once

#include <QString>

// Hands a web address to the desktop's browser. Fire and forget: the started program is not waited for,
// and a failure to start it is not reported.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void openUrl(const QString &url) = 0;
};
