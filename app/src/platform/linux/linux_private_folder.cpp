/*
 * Strips group and other permissions from a folder, keeping the owner's bits: 0755 becomes 0700,
 * 0500 stays.
 */
#include "platform/private_folder.h"

#include <QFile>

#include <sys/stat.h>

void PrivateFolder::keepToOwner(const QString &folder)
{
    struct stat status{};
    const QByteArray folderName = QFile::encodeName(folder);
    if (::stat(folderName.constData(), &status) == 0 && (status.st_mode & 077))
        ::chmod(folderName.constData(), status.st_mode & 0700);
}
