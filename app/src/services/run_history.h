#pragma once

#include "models/vellumix_file_event.h"
#include "models/vellumix_sync_result.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <system_error>

// One account's record of its runs: the time and figures of the last successful run, and the newest file
// events, kept in a small file of the account's own beside the preferences. It is rewritten after every
// run, which the preferences file (it holds the index, tens of MB for a large folder) must not be.
class RunHistory final {
public:
    static constexpr qsizetype keptEvents = 200;

    // How the newest run ended, whichever program of this account ran it: what `status`, the window and the
    // tray show until the next run.
    struct Outcome {
        enum class Kind { Done, DoneWithNotes, Failed };
        Kind kind = Kind::Done;
        // The run's notes or the failure's message, as the user saw it; empty for a plain success.
        QString message;
        QDateTime at;

        bool operator==(const Outcome &other) const = default;
    };

    // The file of an account's record, in a folder named after (a digest of) its user id, so that an id of
    // any form makes a plain file name.
    static QString pathFor(const QString &preferencesPath, const QString &userId);

    // No path: nothing is read or written.
    explicit RunHistory(QString path = {}) : m_path(std::move(path)) {}

    const QString &path() const { return m_path; }
    // A missing or damaged file reads as no runs.
    void load();
    // Writes the record atomically; the old file stays whole when that fails.
    std::error_code save() const;

    const std::optional<QDateTime> &lastRunAt() const { return m_lastRunAt; }
    const std::optional<Outcome> &lastOutcome() const { return m_lastOutcome; }
    const VellumixSyncResult &lastResult() const { return m_lastResult; }
    // Newest first.
    const QList<VellumixFileEvent> &events() const { return m_events; }

    void recordRun(const QDateTime &at, const VellumixSyncResult &result);
    void recordOutcome(Outcome outcome) { m_lastOutcome = std::move(outcome); }
    // Events in the order they happened; only the newest `keptEvents` stay.
    void addEvents(const QList<VellumixFileEvent> &events);

    static QString kindName(VellumixFileEvent::Kind kind);
    static std::optional<VellumixFileEvent::Kind> kindNamed(std::string_view name);

private:
    QString m_path;
    std::optional<QDateTime> m_lastRunAt;
    std::optional<Outcome> m_lastOutcome;
    VellumixSyncResult m_lastResult;
    QList<VellumixFileEvent> m_events;
};
