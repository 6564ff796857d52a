/*
 * Runs a callback without root's power over file modes: directly when not root, otherwise in a
 * forked child under uid and gid 65534. The owned tree changes hands before the fork, and the exit
 * status carries the answer back.
 */
#include "support/unprivileged.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

void handOver(const QString &path)
{
    // lchown changes a symbolic link itself, so a link's target outside the tree keeps its owner.
    const QByteArray name = QFile::encodeName(path);
    ::lchown(name.constData(), nobody, nobody);
}

} // namespace

int runUnprivileged(const QString &owned, const std::function<int()> &work)
{
    if (::geteuid() != 0)
        return work();
    const QString root = QFileInfo(owned).absoluteFilePath();
    // Ancestors only gain the right to pass through, nothing else of theirs changes.
    for (QString folder = QFileInfo(root).absolutePath(); folder != QDir::rootPath(); folder = QFileInfo(folder).absolutePath()) {
        struct stat info{};
        const QByteArray name = QFile::encodeName(folder);
        if (::stat(name.constData(), &info) == 0)
            ::chmod(name.constData(), (info.st_mode & 07777) | S_IXOTH);
    }
    handOver(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        handOver(it.next());
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, as setgid would be refused once root is given up.
        const int code = ::setgid(nobody) == 0 && ::setuid(nobody) == 0 ? work() : 99;
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status keeps 8 bits, so `work` must answer 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}
