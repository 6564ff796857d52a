#include "platform/linux/linux_url_opener.h"

#include "platform/linux/desktop_opener.h"

#include <QProcess>
#include <QStringList>

void LinuxUrlOpener::openUrl(const QString &url)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

QCoro::Task<> LinuxUrlOpener::open(QString url)
{
    // GCC mis-handles braced lists inside a co_await expression: a named list instead.
    QStringList arguments{url};
    co_await DesktopOpener::open(QStringLiteral("xdg-open"), std::move(arguments));
}
