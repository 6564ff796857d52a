#include "platform/linux/linux_folder_watcher.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Reads are not watched: the engine hashes and uploads files, which must not look like changes.
constexpr quint32 watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Adds one watch; false only when a limit refused it. A folder that vanished meanwhile is skipped. Only a
// root may be a link (a sync folder chosen through one); links inside the tree are not followed.
bool addWatch(int fd, const QString &path, qsizetype limit, LinuxFolderWatcher::Walk &walk, qsizetype alreadyWatched,
              bool isRoot = false)
{
    if (limit >= 0 && alreadyWatched + walk.paths.size() >= limit)
        return false;
    const quint32 mask = isRoot ? watchMask & ~quint32(IN_DONT_FOLLOW) : watchMask;
    const int wd = ::inotify_add_watch(fd, QFile::encodeName(path).constData(), mask);
    if (wd < 0)
        return errno != ENOSPC && errno != ENOMEM;
    walk.paths.insert(wd, path);
    return true;
}

// Every folder of the tree, links not followed.
LinuxFolderWatcher::Walk walkTree(int fd, const QStringList &roots, qsizetype limit, qsizetype alreadyWatched,
                                  bool areRoots = true, const std::atomic_bool *cancelled = nullptr)
{
    LinuxFolderWatcher::Walk walk;
    for (const QString &root : roots) {
        if (!addWatch(fd, root, limit, walk, alreadyWatched, areRoots)) {
            walk.complete = false;
            return walk;
        }
        QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                             QDirIterator::Subdirectories);
        while (folders.hasNext()) {
            // A walk nobody waits for any more ends early; its result is thrown away.
            if (cancelled && cancelled->load(std::memory_order_relaxed))
                return walk;
            if (!addWatch(fd, folders.next(), limit, walk, alreadyWatched)) {
                walk.complete = false;
                return walk;
            }
        }
    }
    return walk;
}

} // namespace

LinuxFolderWatcher::LinuxFolderWatcher(qsizetype watchLimit, QObject *parent)
    : QObject(parent), m_watchLimit(watchLimit)
{
    // A program that ends must not wait for a walk of a large tree to finish first.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &LinuxFolderWatcher::stop);
}

LinuxFolderWatcher::~LinuxFolderWatcher()
{
    stop();
    for (auto walk = m_walks.cbegin(); walk != m_walks.cend(); ++walk) {
        walk.key()->waitForFinished();
        ::close(walk.value().fd);
    }
}

void LinuxFolderWatcher::watch(const QStringList &roots, Handlers handlers)
{
    stop();
    m_roots = roots;
    m_handlers = std::move(handlers);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        // The user's limit on inotify instances is the same kind of exhaustion as the one on watches.
        giveUp();
        return;
    }
    m_fd = fd;
    const quint64 generation = ++m_generation;
    const qsizetype limit = m_watchLimit;
    // The walk owns the descriptor until it is done: a later `watch` or `stop` leaves closing it to the walk's
    // end, so a worker never adds watches to a number that was reused meanwhile.
    auto *walker = new QFutureWatcher<Walk>(this);
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    m_walks.insert(walker, RunningWalk{fd, cancelled});
    connect(walker, &QFutureWatcher<Walk>::finished, this, [this, walker, generation, fd] {
        m_walks.remove(walker);
        walker->deleteLater();
        installWalk(generation, fd, walker->result());
    });
    walker->setFuture(QtConcurrent::run(
        [fd, roots, limit, cancelled] { return walkTree(fd, roots, limit, 0, true, cancelled.get()); }));
}

void LinuxFolderWatcher::installWalk(quint64 generation, int fd, Walk walk)
{
    if (generation != m_generation) {
        ::close(fd);
        return;
    }
    m_paths = std::move(walk.paths);
    if (!walk.complete) {
        giveUp();
        return;
    }
    // Events that arrived during the walk wait in the queue and are read now, with every path known.
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &LinuxFolderWatcher::readEvents);
    readEvents();
}

void LinuxFolderWatcher::stop()
{
    ++m_generation;
    m_notifier.reset();
    m_paths.clear();
    bool walking = false;
    for (const RunningWalk &walk : std::as_const(m_walks)) {
        walk.cancelled->store(true, std::memory_order_relaxed);
        walking = walking || walk.fd == m_fd;
    }
    if (walking)
        m_fd = -1; // closed when its walk ends
    else
        closeDescriptor();
}

void LinuxFolderWatcher::closeDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void LinuxFolderWatcher::readEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    while (m_fd >= 0) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            const quint64 generation = m_generation;
            handleEvent(event->wd, event->mask, name);
            // A handler may have stopped or restarted the watcher; the rest of this buffer is stale then.
            if (generation != m_generation)
                return;
        }
    }
}

void LinuxFolderWatcher::handleEvent(int wd, quint32 mask, const QString &name)
{
    if (mask & IN_Q_OVERFLOW) {
        // Events were lost: whatever they were, the folders changed.
        if (m_handlers.changed && !m_roots.isEmpty())
            m_handlers.changed(m_roots.first());
        return;
    }
    const auto folder = m_paths.constFind(wd);
    if (folder == m_paths.cend())
        return;
    if (mask & IN_IGNORED) {
        m_paths.erase(folder);
        return;
    }
    const QString path = name.isEmpty() ? *folder : *folder + u'/' + name;
    if ((mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO))) {
        const Walk walk = walkTree(m_fd, {path}, m_watchLimit, m_paths.size(), false);
        m_paths.insert(walk.paths);
        if (!walk.complete) {
            giveUp();
            return;
        }
    }
    if (m_handlers.changed)
        m_handlers.changed(path);
}

void LinuxFolderWatcher::giveUp()
{
    const auto limitReached = m_handlers.limitReached;
    stop();
    if (limitReached)
        limitReached();
}
