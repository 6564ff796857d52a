/*
 * Mounts a FUSE file system for the life of the object by running a helper program. A missing
 * program, device or mount does not throw: the constructor stops at the first obstacle and leaves
 * the reason in m_unavailable. m_mounted is set only after the checks have passed, and it alone
 * decides whether the destructor unmounts.
 */
#include "support/refusing_drive.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr long fuseSuperMagic = 0x65735546;

// The mount point is an ordinary folder beforehand, so its file system type tells whether the
// mount took place.
bool isFuseMount(const QString &path)
{
    struct statfs info{};
    return ::statfs(QFile::encodeName(path).constData(), &info) == 0 && long(info.f_type) == fuseSuperMagic;
}

QString option(RefusingDrive::Trait trait)
{
    switch (trait) {
    case RefusingDrive::Trait::RefusesNames:
        return QStringLiteral("--refuse-names");
    case RefusingDrive::Trait::NoReplaceOps:
        return QStringLiteral("--no-replace-ops");
    case RefusingDrive::Trait::FoldsCase:
        return QStringLiteral("--fold-case");
    }
    return {};
}

} // namespace

RefusingDrive::RefusingDrive(const QList<Trait> &traits)
{
    const QString program = QStringLiteral(VELLUMIX_BINARY_DIR "/bin/refusing_fs");
    if (!QFileInfo(program).isExecutable()) {
        m_unavailable = QStringLiteral("refusing_fs was not built (it needs libfuse3-dev)");
        return;
    }
    // A trial open: the device may be absent or closed to this user.
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        m_unavailable = QStringLiteral("/dev/fuse cannot be opened here");
        return;
    }
    ::close(fuse);
    const QString backing = m_dir.filePath(QStringLiteral("backing"));
    m_mountPoint = m_dir.filePath(QStringLiteral("drive"));
    QDir().mkpath(backing);
    QDir().mkpath(m_mountPoint);
    QStringList arguments{QStringLiteral("--backing=") + backing};
    for (const Trait trait : traits)
        arguments.append(option(trait));
    arguments.append(m_mountPoint);
    QProcess mount;
    // Brings the program's error output into the reason given below.
    mount.setProcessChannelMode(QProcess::MergedChannels);
    mount.start(program, arguments);
    // Without -f the file system goes to the background once it is mounted.
    if (!mount.waitForFinished(15000) || mount.exitCode() != 0 || !isFuseMount(m_mountPoint)) {
        m_unavailable = QStringLiteral("refusing_fs could not mount: %1").arg(QString::fromLocal8Bit(mount.readAll()));
        return;
    }
    m_mounted = true;
}

RefusingDrive::~RefusingDrive()
{
    if (!m_mounted)
        return;
    // A program of the test may still be leaving the folder: a few tries.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // 50 tries with 100 ms after each failure wait about 5 s.
        if (QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), m_mountPoint}) == 0)
            return;
        QThread::msleep(100);
    }
    // -z detaches the folder at once even if it is still busy. m_dir is removed after this body,
    // so the unmount has to come first.
    QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint});
}
