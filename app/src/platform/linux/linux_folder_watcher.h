#pragma once

#include "platform/folder_watcher.h"

#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <memory>

// inotify: one watch per folder, added for the whole tree in the background and for each folder created or
// moved in later. When the kernel refuses a watch because the user's limit is used up, every watch is
// released again, so a half-watched tree never passes for a watched one.
class LinuxFolderWatcher final : public QObject, public FolderWatcher {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinuxFolderWatcher)
public:
    // `watchLimit` caps this watcher's own watches below the kernel's limit (negative: only the kernel's).
    explicit LinuxFolderWatcher(qsizetype watchLimit = -1, QObject *parent = nullptr);
    ~LinuxFolderWatcher() override;

    void watch(const QStringList &roots, Handlers handlers) override;
    void stop() override;
    qsizetype watchedFolders() const override { return m_paths.size(); }

    // The folders a tree walk added, keyed by watch descriptor; `complete` is false when the limit stopped it.
    struct Walk {
        QHash<int, QString> paths;
        bool complete = true;
    };

private:
    void installWalk(quint64 generation, int fd, Walk walk);
    void readEvents();
    void handleEvent(int wd, quint32 mask, const QString &name);
    void giveUp();
    void closeDescriptor();

    qsizetype m_watchLimit;
    int m_fd = -1;
    quint64 m_generation = 0;
    QStringList m_roots;
    Handlers m_handlers;
    QHash<int, QString> m_paths;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Walks in flight: the descriptor each one owns until it ends, and its stop switch.
    struct RunningWalk {
        int fd = -1;
        std::shared_ptr<std::atomic_bool> cancelled;
    };
    QHash<QFutureWatcher<Walk> *, RunningWalk> m_walks;
};
