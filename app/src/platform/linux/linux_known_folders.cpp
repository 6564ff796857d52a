/*
 * Answers with Qt's generic data location in cleaned form and with two fixed names; when Qt knows
 * no location, the empty string becomes nullopt instead of passing for a path.
 */
#include "platform/linux/linux_known_folders.h"

#include <QDir>
#include <QStandardPaths>

std::optional<QString> LinuxKnownFolders::roamingAppData() const
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (path.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(path);
}

QString LinuxKnownFolders::companyName() const
{
    return QStringLiteral("app.vellumix");
}

QString LinuxKnownFolders::productName() const
{
    return QStringLiteral("Vellumix");
}
