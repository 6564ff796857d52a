#include "platform/linux/linux_url_opener.h"

#include <QProcess>

void LinuxUrlOpener::openUrl(const QString &url)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}
