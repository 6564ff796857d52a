/*
 * Joins, cleans and compares sync folder paths as text, without touching the disk, so symbolic
 * links are not resolved.
 */
#include "platform/linux/linux_sync_folder_paths.h"

#include <QDir>

std::optional<QString> LinuxSyncFolderPaths::homePath() const
{
    if (!qEnvironmentVariableIsSet("HOME"))
        return std::nullopt;
    return qEnvironmentVariable("HOME");
}

QString LinuxSyncFolderPaths::joinPath(const QString &directory, const QString &name) const
{
    // Adding the separator here would turn a relative name into an absolute path.
    if (directory.isEmpty())
        return name;
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

QString LinuxSyncFolderPaths::normalizePath(const QString &path) const
{
    // cleanPath drops redundant separators, "." and resolvable "..", and the trailing separator.
    return QDir::cleanPath(path);
}

bool LinuxSyncFolderPaths::samePath(const QString &a, const QString &b) const
{
    // " /a/b/ " and "/a//b" both become "/a/b" and so count as the same.
    return normalizePath(a.trimmed()) == normalizePath(b.trimmed());
}
