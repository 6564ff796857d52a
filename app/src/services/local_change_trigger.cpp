/*
 * Filters the folder watcher's change events and decides when to call `startRun`. In onChanged an
 * event has to pass the ignored folders and the engine's own writes; it then starts the timer
 * through schedule or, during a run, is only remembered until runFinished schedules it. The filter
 * relies on noteEngineWrite being called before the write, and on runStarted and runFinished
 * enclosing the run.
 */
#include "services/local_change_trigger.h"

#include "sync/download_plan.h"

#include <QDir>

#include <algorithm>

namespace {

QString cleanPath(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

} // namespace

LocalChangeTrigger::LocalChangeTrigger(FolderWatcher &watcher, SyncClock &clock, Actions actions)
    : m_watcher(watcher), m_clock(clock), m_actions(std::move(actions))
{
}

LocalChangeTrigger::~LocalChangeTrigger()
{
    stop();
}

void LocalChangeTrigger::watch(const QStringList &roots)
{
    m_timer.reset();
    m_watching = !roots.isEmpty();
    if (!m_watching) {
        m_watcher.stop();
        return;
    }
    FolderWatcher::Handlers handlers;
    handlers.changed = [this](const QString &path) { onChanged(path); };
    handlers.limitReached = [this] { onLimitReached(); };
    m_watcher.watch(roots, std::move(handlers));
}

void LocalChangeTrigger::stop()
{
    m_timer.reset();
    m_watching = false;
    m_changedDuringRun = false;
    m_watcher.stop();
}

void LocalChangeTrigger::noteEngineWrite(const QString &path)
{
    QString file = cleanPath(path);
    // Notes each folder above the file except the root, since these may be created for it:
    // "/a/b/c.txt" gives "/a/b" and "/a". The condition `slash > 0` ends the loop at a leading
    // slash.
    for (qsizetype slash = file.lastIndexOf(u'/'); slash > 0; slash = file.lastIndexOf(u'/', slash - 1))
        m_engineFolders.insert(file.left(slash));
    m_engineFiles.insert(std::move(file));
}

void LocalChangeTrigger::runStarted()
{
    m_running = true;
}

void LocalChangeTrigger::runFinished()
{
    m_running = false;
    m_settleUntil = m_clock.now().addMSecs(settlePeriod.count());
    if (m_changedDuringRun) {
        m_changedDuringRun = false;
        schedule();
    }
}

void LocalChangeTrigger::ignore(const QStringList &folders)
{
    m_ignoredFolders.clear();
    for (const QString &folder : folders)
        m_ignoredFolders.append(cleanPath(folder));
}

void LocalChangeTrigger::onChanged(const QString &path)
{
    const QString clean = cleanPath(path);
    for (const QString &folder : std::as_const(m_ignoredFolders)) {
        if (clean == folder || (clean.startsWith(folder) && clean.at(folder.size()) == u'/'))
            return;
    }
    // Noted writes are dropped by the first event after the settle period, not by a timer of their
    // own. During a run they stay, because the period left by the run before may be long over.
    if (!m_running && m_settleUntil.isValid() && m_clock.now() > m_settleUntil) {
        m_engineFiles.clear();
        m_engineFolders.clear();
        m_settleUntil = QDateTime();
    }
    // Tested before the running state, so that the engine's own downloads do not count as changes
    // made during the run.
    if (isEngineWrite(clean))
        return;
    // A run in progress may already have passed this file; the next one starts after it.
    if (m_running) {
        m_changedDuringRun = true;
        return;
    }
    schedule();
}

bool LocalChangeTrigger::isEngineWrite(const QString &clean) const
{
    // A download is written to a hidden file beside its target first; that file is never the user's.
    if (DownloadPlan::isTemporaryName(clean.mid(clean.lastIndexOf(u'/') + 1)))
        return true;
    return m_engineFiles.contains(clean) || m_engineFolders.contains(clean);
}

void LocalChangeTrigger::onLimitReached()
{
    m_watching = false;
    m_timer.reset();
    if (m_limitReported)
        return;
    m_limitReported = true;
    if (m_actions.watchingUnavailable)
        m_actions.watchingUnavailable();
}

void LocalChangeTrigger::schedule()
{
    const QDateTime now = m_clock.now();
    m_lastChange = now;
    if (m_timer)
        return; // the running timer looks at the latest change when it fires
    m_firstChange = now;
    m_timer = m_clock.startPeriodic(quietPeriod, [this] { onTimer(); });
}

void LocalChangeTrigger::onTimer()
{
    const qint64 quietFor = msSince(m_lastChange);
    const qint64 waitedFor = msSince(m_firstChange);
    // With changes at 0 and 1500 ms, the timer at 2000 ms finds 500 ms of quiet and waits
    // min(1500, 8000) = 1500 ms more. Under steady writes the second term shrinks, so the wait
    // ends about 10000 ms after the first change.
    if (quietFor < quietPeriod.count() && waitedFor < longestWait.count()) {
        const qint64 next = std::min(quietPeriod.count() - quietFor, longestWait.count() - waitedFor);
        m_timer = m_clock.startPeriodic(std::chrono::milliseconds(std::max<qint64>(next, 1)), [this] { onTimer(); });
        return;
    }
    m_timer.reset();
    // A run began while the timer was waiting; runFinished schedules the change once it ends.
    if (m_running) {
        m_changedDuringRun = true;
        return;
    }
    if (m_actions.startRun)
        m_actions.startRun();
}

qint64 LocalChangeTrigger::msSince(const QDateTime &moment) const
{
    return std::max<qint64>(0, moment.msecsTo(m_clock.now()));
}
