#pragma once

#include "models/vellumix_file_event.h"
#include "models/remote_cloud_file.h"
#include "models/vellumix_file.h"
#include "models/vellumix_sync_result.h"
#include "models/vellumix_sync_root.h"
#include "platform/preferences_store.h"
#include "sync/file_index.h"
#include "sync/run_report.h"
#include "sync/sync_progress.h"
#include "utils/ordered_text_map.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include "services/cloud_file_client.h"

#include <memory>

class FileLock;
class IndexWriter;


// The sync engine as the screens and the sync service see it: the index of known files, its settings, and
// runs (see SyncRun), one program at a time under the sync lock, with their progress and what they did.
//
// While a run is in progress the store also tells the screen how far it got (phase, files, the current file
// and its bytes); those notifications come at most about ten times a second.
class VellumixFileStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixFileStore)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(QString syncPhase READ syncPhase NOTIFY changed)
    Q_PROPERTY(qint64 filesDone READ filesDone NOTIFY changed)
    Q_PROPERTY(qint64 filesTotal READ filesTotal NOTIFY changed)
    Q_PROPERTY(QString currentFileName READ currentFileName NOTIFY changed)
    Q_PROPERTY(qint64 currentBytesDone READ currentBytesDone NOTIFY changed)
    Q_PROPERTY(qint64 currentBytesTotal READ currentBytesTotal NOTIFY changed)
    Q_PROPERTY(qint64 bytesDone READ bytesDone NOTIFY changed)
    Q_PROPERTY(qint64 bytesTotal READ bytesTotal NOTIFY changed)
public:
    // Whether a run takes over changes made to cloud copies elsewhere (a flag; off when absent).
    static inline const QString cloudChangesKey = QStringLiteral("vellumix_desktop_cloud_changes_v1");
    // How many files a run moves at once, as decimal text.
    static inline const QString transferLimitKey = QStringLiteral("vellumix_desktop_transfer_limit_v1");
    // Beside the preferences file: the lock one run holds, and what the run finished (see IndexWriter).
    static inline const QString runLockName = QStringLiteral("sync.lock");
    static inline const QString journalName = QStringLiteral("sync_journal.jsonl");
    static constexpr int defaultTransferLimit = 16;
    static constexpr int maxTransferLimit = 32;


    VellumixFileStore(PreferencesStore &preferences, CloudFileClient &cloud, QObject *parent = nullptr);
    ~VellumixFileStore() override;

    // The index and its two maps, read from the preferences store on the first call only.
    QCoro::Task<> load();
    // Starts reading the stored index now, on a worker, for a run that is about to start (while the session
    // is refreshed, say); the run then waits for this reading instead of starting its own. Returns at once.
    void prepareIndex();
    // Writes the index and the maps; does not notify.
    QCoro::Task<> save();
    // Replaces the entry with the same cloud path in place, or adds it; the index stays sorted by cloud path.
    void upsert(VellumixFile entry);

    // One synchronisation run over `roots`. Fails with VellumixSyncException, or passes on failures of the
    // cloud client and the file system. One program of a user runs at a time: another one's run fails with
    // "Eine Synchronisierung läuft bereits.". What a run moved is in the index however it ends; a run
    // killed before it saved leaves its journal, which the next run takes over first.
    // With `account`, the run ends before it decides anything when the settings hold another account's
    // state once it holds the sync lock (another program signed in with another account meanwhile).
    QCoro::Task<VellumixSyncResult> synchronizeDirectories(QList<VellumixSyncRoot> roots,
                                                           std::optional<QString> account = std::nullopt);

    // The files of `directory` worth synchronising, below the cleaned cloud prefix, sorted by cloud path.
    QCoro::Task<QList<VellumixFile>> scanLocalFiles(QString directory, QString cleanedPrefix);
    // Lower-case hexadecimal SHA-1 of a file's bytes, streamed.
    QCoro::Task<QString> contentHash(QString path);
    // Forgets entries, change keys and hashes of paths outside `keptPaths`.
    void removeFilesOutside(const QSet<QString> &keptPaths);

    // The German message of the last completed run that names what it skipped: cloud files (a path that
    // cannot be kept whole, a name this system cannot hold, a link in the way, a place taken by a local folder
    // or another file, an incomplete download) and local entries (a name that is not text, two files with
    // one cloud path). It names the first few and counts the rest; absent when the run skipped nothing.
    const std::optional<QString> &lastRunNotice() const { return m_lastRunNotice; }
    // One German sentence for each entry the last completed run skipped, in the order met.
    const QStringList &lastRunSkipped() const { return m_lastRunSkipped; }
    // The cloud paths of unchanged local files whose cloud copy the last completed run found missing: they
    // were not sent again, and the notice names them.
    const QStringList &lastRunMissingInCloud() const { return m_lastRunMissingInCloud; }
    // Whether the next run that starts sends such files again (the user asked for them).
    void setRestoresMissingInNextRun(bool restores) { m_restoresMissing = restores; }
    // What the last run, also one that failed, did to which file, in the order it happened: at least the
    // newest RunHistory::keptEvents of it.
    const QList<VellumixFileEvent> &lastRunEvents() const { return m_lastRun.events(); }
    // The cloud versions the last run, also one that failed, kept beside local files that had changed too.
    const QList<VellumixFile> &lastRunConflictCopies() const { return m_lastRun.conflictCopies(); }
    // Drops everything known of the index and the last run: the keys now hold another account's state.
    void forgetIndex();
    // Takes what a killed run recorded in the journal into the index and saves it, so that the journal is
    // empty before the index is handed to someone else. Fails when another program's run is under way.
    QCoro::Task<> settleJournal();

    bool isLoaded() const { return m_isLoaded; }
    // Files in flight at once during a run (1 moves them one at a time); read by `load`.
    int transferLimit() const { return m_transferLimit; }
    // Keeps the limit, brought into 1 to maxTransferLimit, for this and later runs.
    QCoro::Task<> setTransferLimit(int limit);
    // Whether runs download cloud copies changed elsewhere over unchanged local files instead of leaving
    // them alone; either way a local change keeps such a copy beside the local file. Read by `load`.
    bool takesCloudChanges() const { return m_takesCloudChanges; }
    QCoro::Task<> setTakesCloudChanges(bool enabled);
    const QList<VellumixFile> &files() const { return m_index.files(); }
    const OrderedTextMap &localState() const { return m_index.localState(); }
    const OrderedTextMap &localHashState() const { return m_index.localHashState(); }
    const OrderedTextMap &cloudState() const { return m_index.cloudState(); }

    bool isRunning() const { return m_progress.isRunning(); }
    // Ends the run in progress early: its transfers are cancelled and it starts no further one, so it fails
    // soon. Nothing happens without a run.
    void cancelRun();
    const SyncProgress &progress() const { return m_progress; }
    // The progress as the screens read it (see SyncProgress).
    QString syncPhase() const { return SyncProgress::nameOf(m_progress.phase()); }
    qint64 filesDone() const { return m_progress.filesDone(); }
    qint64 filesTotal() const { return m_progress.filesTotal(); }
    QString currentFileName() const { return m_progress.currentFileName(); }
    qint64 currentBytesDone() const { return m_progress.currentBytesDone(); }
    qint64 currentBytesTotal() const { return m_progress.currentBytesTotal(); }
    qint64 bytesDone() const { return m_progress.bytesDone(); }
    qint64 bytesTotal() const { return m_progress.bytesTotal(); }

Q_SIGNALS:
    void changed();
    // A download is about to write `path` (and folders on its way) inside a sync folder.
    void localFileWriting(const QString &path);

private:
    QCoro::Task<VellumixSyncResult> runSynchronization(QList<VellumixSyncRoot> roots, std::optional<QString> account);
    // Takes the lock that keeps a second program from running at once, and what another program's runs
    // left in the preferences and the journal.
    QCoro::Task<> beginRun();
    // What a run that failed had finished: into the index, which is saved; the journal then goes.
    QCoro::Task<> keepFinishedWork();
    void endRun();
    // Another program changed these stored keys.
    void takeOverStoredChanges(const QStringList &keys);
    void readSettings();

    PreferencesStore &m_preferences;
    CloudFileClient &m_cloud;

    FileIndex m_index;
    bool m_takesCloudChanges = false;
    bool m_isLoaded = false;
    std::optional<QString> m_lastRunNotice;
    QStringList m_lastRunSkipped;
    QStringList m_lastRunMissingInCloud;
    bool m_restoresMissing = false;
    RunReport m_lastRun;
    std::unique_ptr<FileLock> m_runLock;
    // While this program holds the sync lock.
    std::unique_ptr<IndexWriter> m_writer;
    int m_transferLimit = defaultTransferLimit;

    SyncProgress m_progress;
    // The cancellation of the run in progress (or of the last one).
    CloudTransferCancellation m_runCancellation;
};
