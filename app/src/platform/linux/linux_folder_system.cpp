/*
 * Checks and creates folders on a pool thread while the calling coroutine waits, and hands opening
 * to an external program. The worker functions report through plain values, an access state or an
 * error number, and createDirectory turns a nonzero number into a LocalFileException.
 */
#include "platform/linux/linux_folder_system.h"

#include "platform/linux/desktop_opener.h"
#include "utils/local_file_exception.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <dirent.h>

namespace {

FolderSystem::DirectoryAccess readDirectory(const QString &path)
{
    using Access = FolderSystem::DirectoryAccess;
    // QDir hides why a listing fails, so the directory is opened directly: one entry read is enough.
    DIR *directory = ::opendir(QFile::encodeName(path).constData());
    if (!directory) {
        const int error = errno;
        // ENOTDIR comes both when the path itself is a file and when a parent is one. With a file
        // /a/b, asking for /a/b gives Refused because it exists, while /a/b/c gives Missing.
        return error == ENOENT || (error == ENOTDIR && !QFileInfo::exists(path)) ? Access::Missing : Access::Refused;
    }
    // readdir returns null at the end as well as on an error, and only errno tells them apart.
    errno = 0;
    const dirent *entry = ::readdir(directory);
    const bool ok = entry != nullptr || errno == 0;
    ::closedir(directory);
    return ok ? Access::Readable : Access::Refused;
}

// 0 when the folder is there afterwards, else the system's error number.
int makeDirectory(const QString &path)
{
    if (QFileInfo(path).isDir())
        return 0;
    errno = 0;
    const bool made = QDir().mkpath(path);
    // Saved before isDir(), whose own system calls could overwrite it.
    const int error = errno;
    if (made && QFileInfo(path).isDir())
        return 0;
    // Without an error number EIO stands in, because 0 would read as success.
    return error != 0 ? error : EIO;
}

} // namespace

LinuxFolderSystem::LinuxFolderSystem(QString opener) : m_opener(std::move(opener)) {}

QCoro::Task<FolderSystem::DirectoryAccess> LinuxFolderSystem::checkDirectory(QString path)
{
    co_return co_await QtConcurrent::run(readDirectory, path);
}

QCoro::Task<> LinuxFolderSystem::createDirectory(QString path)
{
    const int error = co_await QtConcurrent::run(makeDirectory, path);
    if (error != 0)
        throw LocalFileException(LocalFileException::Operation::CreateFolder, path,
                                 QString::fromLocal8Bit(std::strerror(error)),
                                 LocalFileException::reasonFor(std::error_code(error, std::generic_category())));
}

QStringList LinuxFolderSystem::openerArguments(const QString &path)
{
    return {QFileInfo(path).absoluteFilePath()};
}

QCoro::Task<> LinuxFolderSystem::openFolder(QString path)
{
    co_await DesktopOpener::open(m_opener, openerArguments(path));
}
