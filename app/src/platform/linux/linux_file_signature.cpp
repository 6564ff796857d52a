/*
 * Reduces a file to its device, inode, size and modification time in nanoseconds; stat follows
 * links, so a link yields its target's values, and any failure yields nullopt.
 */
#include "platform/file_signature.h"

#include <QFile>

#include <sys/stat.h>

std::optional<FileSignature> FileSignature::of(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    FileSignature signature;
    signature.device = quint64(status.st_dev);
    signature.file = quint64(status.st_ino);
    signature.size = qint64(status.st_size);
    signature.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return signature;
}
