#include "platform/linux/linux_folder_system.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <dirent.h>

namespace {

bool readDirectory(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir())
        return false;
    // QDir hides why a listing fails, so the directory is opened directly: one entry read is enough.
    DIR *directory = ::opendir(QFile::encodeName(path).constData());
    if (!directory)
        return false;
    errno = 0;
    const dirent *entry = ::readdir(directory);
    const bool ok = entry != nullptr || errno == 0;
    ::closedir(directory);
    return ok;
}

QString makeDirectory(const QString &path)
{
    if (QFileInfo(path).isDir())
        return {};
    errno = 0;
    const bool made = QDir().mkpath(path);
    const int error = errno;
    if (made && QFileInfo(path).isDir())
        return {};
    return QStringLiteral("Verzeichnis %1 konnte nicht erstellt werden (%2)")
        .arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

LinuxFolderSystem::LinuxFolderSystem(QString opener) : m_opener(std::move(opener)) {}

QCoro::Task<bool> LinuxFolderSystem::canReadDirectory(QString path)
{
    co_return co_await QtConcurrent::run(readDirectory, path);
}

QCoro::Task<> LinuxFolderSystem::createDirectory(QString path)
{
    const QString error = co_await QtConcurrent::run(makeDirectory, path);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

QStringList LinuxFolderSystem::openerArguments(const QString &path)
{
    return {QFileInfo(path).absoluteFilePath()};
}

QCoro::Task<> LinuxFolderSystem::openFolder(QString path)
{
    // The opener returns as soon as the file manager was handed the folder; it is not waited for.
    QProcess process;
    process.setProgram(m_opener);
    process.setArguments(openerArguments(path));
    QString error;
    if (!process.startDetached())
        error = QStringLiteral("%1 konnte nicht gestartet werden").arg(m_opener);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    co_return;
}
