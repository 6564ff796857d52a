#pragma once

#include "models/vellumix_file.h"
#include "models/vellumix_file_event.h"

#include <QList>
#include <QString>

// What the last run, also one that failed, did to which file, as the screens show it: its events (at least
// the newest RunHistory::keptEvents) and the cloud versions it kept beside local files that changed too.
class RunReport final {
    Q_DISABLE_COPY_MOVE(RunReport)
public:
    RunReport() = default;

    void clear();
    void note(VellumixFileEvent::Kind kind, const QString &path, const QString &reason);
    void addConflictCopy(const VellumixFile &copy);

    const QList<VellumixFileEvent> &events() const { return m_events; }
    const QList<VellumixFile> &conflictCopies() const { return m_conflictCopies; }

private:
    QList<VellumixFileEvent> m_events;
    QList<VellumixFile> m_conflictCopies;
};
