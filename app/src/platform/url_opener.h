#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Hands a web address to the desktop's browser. `openUrl` is fire and forget: the started program is not
// waited for, and a failure to start it is not reported. `open` fails when the desktop has no program for
// the address, where the platform can tell.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void openUrl(const QString &url) = 0;
    virtual QCoro::Task<> open(QString url)
    {
        openUrl(url);
        co_return;
    }
};
