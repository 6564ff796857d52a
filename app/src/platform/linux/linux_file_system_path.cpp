/*
 * Converts between QString and native paths through QFile's encoding, so both directions agree
 * with Qt's own file access.
 */
#include "utils/file_system_path.h"

#include <QFile>

std::filesystem::path toFileSystemPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromFileSystemPath(const std::filesystem::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}
