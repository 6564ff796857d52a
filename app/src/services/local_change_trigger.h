#pragma once

#include "platform/folder_watcher.h"
#include "utils/sync_clock.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// Turns changes in the sync folders into runs: a run starts once the folders have been quiet for a moment,
// or at the latest a while after the first change, so a burst of writes becomes one run and a steady stream
// of writes still gets synchronised. The engine's own writes (downloads, the folders made for them) are no
// reason for a run.
class LocalChangeTrigger final {
    Q_DISABLE_COPY_MOVE(LocalChangeTrigger)
public:
    static constexpr std::chrono::milliseconds quietPeriod{2000};
    static constexpr std::chrono::milliseconds longestWait{10000};
    // How long after a run its writes may still arrive as events.
    static constexpr std::chrono::milliseconds settlePeriod{3000};

    struct Actions {
        std::function<void()> startRun;
        // Called once when watching had to give way to the timer alone.
        std::function<void()> watchingUnavailable;
    };

    LocalChangeTrigger(FolderWatcher &watcher, SyncClock &clock, Actions actions);
    ~LocalChangeTrigger();

    void watch(const QStringList &roots);
    // Changes in these folders (the program's own files, which it writes all the time) start no run.
    void ignore(const QStringList &folders);
    void stop();
    bool isWatching() const { return m_watching; }

    // The engine is about to write `path`; events for it, its temporary siblings and the folders on its way
    // are its own until shortly after the run.
    void noteEngineWrite(const QString &path);
    void runStarted();
    void runFinished();

private:
    void onChanged(const QString &path);
    void onLimitReached();
    // `clean`: the path as cleanPath gives it.
    bool isEngineWrite(const QString &clean) const;
    void schedule();
    void onTimer();
    qint64 msSince(const QDateTime &moment) const;

    FolderWatcher &m_watcher;
    SyncClock &m_clock;
    Actions m_actions;
    bool m_watching = false;
    bool m_limitReported = false;

    bool m_running = false;
    bool m_changedDuringRun = false;
    QDateTime m_settleUntil;
    QSet<QString> m_engineFiles;
    QSet<QString> m_engineFolders;
    QStringList m_ignoredFolders;

    QDateTime m_firstChange;
    QDateTime m_lastChange;
    std::unique_ptr<SyncClock::Timer> m_timer;
};
