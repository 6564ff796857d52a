/*
 * Converts between QString and std::filesystem::path through wide strings, so no code page can
 * lose characters.
 */
#include "utils/file_system_path.h"

std::filesystem::path toFileSystemPath(const QString &path)
{
    return std::filesystem::path(path.toStdWString());
}

QString fromFileSystemPath(const std::filesystem::path &path)
{
    return QString::fromStdWString(path.native());
}
