/*
 * Checks, creates and shows folders without blocking the caller. Each coroutine runs one blocking
 * helper through QtConcurrent and awaits its result. The helpers report failure as a plain value:
 * an access state, an error code or a text. The coroutines for creating and showing turn that
 * value into the exception their caller sees.
 */
#include "platform/windows/windows_folder_system.h"

#include "platform/windows/win32_process_launcher.h"
#include "utils/external_program_exception.h"
#include "utils/file_system_path.h"
#include "utils/local_file_exception.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <system_error>

namespace {

// Opening the listing is the real test of access. The status is asked for only after that fails,
// to tell a missing folder from one that refuses. symlink_status does not follow links, so a link
// whose target is gone counts as Refused, as does a path that names a file.
FolderSystem::DirectoryAccess readDirectory(const QString &path)
{
    using Access = FolderSystem::DirectoryAccess;
    const std::filesystem::path folder = toFileSystemPath(path);
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    if (!error)
        return Access::Readable;
    std::error_code statusError;
    const auto status = std::filesystem::symlink_status(folder, statusError);
    return status.type() == std::filesystem::file_type::not_found ? Access::Missing : Access::Refused;
}

std::error_code makeDirectory(const QString &path)
{
    std::error_code error;
    const std::filesystem::path folder = toFileSystemPath(path);
    std::filesystem::create_directories(folder, error);
    // Success is believed only if a folder is there afterwards. The second test of error keeps a
    // failure of is_directory itself from being replaced by not_a_directory.
    if (!error && !std::filesystem::is_directory(folder, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    return error;
}

// Explorer answers once it has shown the folder, which may take a moment: waited for on a worker.
QString showInExplorer(const QString &path)
{
    try {
        // A relative path is resolved against this process's working directory before Explorer
        // gets it.
        Win32ProcessLauncher::openFolder(QDir::toNativeSeparators(QDir(path).absolutePath()).toStdWString());
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}

} // namespace

QCoro::Task<FolderSystem::DirectoryAccess> WindowsFolderSystem::checkDirectory(QString path)
{
    co_return co_await QtConcurrent::run(readDirectory, path);
}

// The path is taken by value because the exception still needs it after the await, when the
// caller's string may be gone.
QCoro::Task<> WindowsFolderSystem::createDirectory(QString path)
{
    const std::error_code error = co_await QtConcurrent::run(makeDirectory, path);
    if (error)
        throw LocalFileException(LocalFileException::Operation::CreateFolder, path,
                                 QString::fromStdString(error.message()), LocalFileException::reasonFor(error));
}

QCoro::Task<> WindowsFolderSystem::openFolder(QString path)
{
    const QString failure = co_await QtConcurrent::run(showInExplorer, path);
    // An empty text means Explorer was started without an exception.
    if (!failure.isEmpty())
        throw ExternalProgramException(QStringLiteral("explorer.exe"), failure);
}
