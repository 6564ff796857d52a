#pragma once

#include "models/remote_cloud_file.h"
#include "models/vellumix_file.h"
#include "models/vellumix_sync_result.h"
#include "models/vellumix_sync_root.h"
#include "sync/file_download.h"
#include "sync/local_scanner.h"
#include "sync/skip_notice.h"
#include "sync/step_context.h"
#include "sync/step_outcome.h"
#include "sync/sync_plan.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>

#include <memory>

class FileIndex;
class RunLookups;
class RunReport;

// One synchronisation run, in the order it happens: the folders checked; the first folder's walk beside
// the index and the listing; then per folder its scan, its plan (on a worker) and its transfers, whose
// outcomes reach the index in step order; at the end the index saved once. The caller holds the sync lock.
class SyncRun final {
    Q_DISABLE_COPY_MOVE(SyncRun)
public:
    struct Settings {
        int transferLimit = 1;
        bool takesCloudChanges = false;
        bool restoresMissing = false;
    };

    SyncRun(FileIndex &index, const StepContext &context, RunReport &report, Settings settings);
    ~SyncRun();

    // Fails with VellumixSyncException for a missing folder, or passes on failures of the cloud and the disk;
    // what the steps before a failure did is in the index (and the journal) either way.
    QCoro::Task<VellumixSyncResult> run(QList<VellumixSyncRoot> roots);

    // What the run skipped; complete once `run` has returned.
    const SkipNotice &skipped() const { return m_skipped; }
    // The cloud paths of unchanged local files whose cloud copy is missing, left as they are.
    const QStringList &missingInCloud() const { return m_missingInCloud; }
    // The sentence that names such a file in the run's notes.
    static QString missingSentence(const QString &cloudPath);

    // The cloud listing without entries that lack an id or a path.
    static QCoro::Task<QList<RemoteCloudFile>> listCloud(CloudFileClient &cloud);
    // The files of a folder worth synchronising below the cleaned cloud prefix; `known` lends its texts.
    static QCoro::Task<LocalScanner::Scanned> scan(VellumixSyncRoot root, QList<VellumixFile> known);

private:
    static QCoro::Task<QList<VellumixSyncRoot>> checkedRoots(QList<VellumixSyncRoot> roots);
    QCoro::Task<> lookUp(QList<RemoteCloudFile> listing, const QList<VellumixSyncRoot> &roots);
    QCoro::Task<> synchronizeFolder(const VellumixSyncRoot &root, const LocalScanner::Scanned &scanned);
    QCoro::Task<FolderPlan> planFolder(const VellumixSyncRoot &root, const QList<VellumixFile> &files) const;
    QCoro::Task<> transfer(const VellumixSyncRoot &root, const QList<VellumixFile> &files, const FolderPlan &plan);
    // The cloud versions this folder kept beside local files, uploaded as the new files they are.
    QCoro::Task<> uploadConflictCopies(const VellumixSyncRoot &root);
    QCoro::Task<> commit();
    // The one place a step's outcome reaches the index and the counters.
    void apply(StepOutcome outcome, qint64 expectedBytes);
    void applyConflictCopy(VellumixFile copy, const QString &changeKey, const QString &hash);
    void noteSkipped(SkipNotice::Side side, const QString &path, const QString &sentence);
    SyncPlan::IndexMaps indexMaps() const;

    FileIndex &m_index;
    const StepContext &m_context;
    RunReport &m_report;
    const Settings m_settings;
    FileDownload m_downloads;
    std::shared_ptr<const RunLookups> m_lookups;
    VellumixSyncResult m_result;
    SkipNotice m_skipped;
    QStringList m_missingInCloud;
    QSet<QString> m_keptPaths;
    // Cloud versions kept beside local files of the folder in progress, still to be uploaded.
    QList<VellumixFile> m_conflictCopiesToSend;
};
