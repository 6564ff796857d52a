/*
 * Asks statvfs for the mount's read-only flag; a failed query counts as not read-only.
 */
#include "utils/local_file_exception.h"

#include <QFile>

#include <sys/statvfs.h>

bool LocalFileException::isOnReadOnlyFileSystem(const QString &path)
{
    struct statvfs info{};
    return ::statvfs(QFile::encodeName(path).constData(), &info) == 0 && (info.f_flag & ST_RDONLY);
}
