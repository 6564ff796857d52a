#include "sync/run_report.h"

#include "services/run_history.h"

void RunReport::clear()
{
    m_events.clear();
    m_conflictCopies.clear();
}

void RunReport::note(VellumixFileEvent::Kind kind, const QString &path, const QString &reason)
{
    // A first run over a large folder moves every file, and only the newest events are ever kept: the
    // older ones go in batches, so the list stays small without a copy per event.
    constexpr qsizetype kept = RunHistory::keptEvents;
    if (m_events.size() >= 2 * kept)
        m_events.remove(0, m_events.size() - kept);
    m_events.append({kind, path, reason, QDateTime::currentDateTimeUtc()});
}

void RunReport::addConflictCopy(const VellumixFile &copy)
{
    m_conflictCopies.append(copy);
}
