#include "sync/sync_run.h"

#include "services/vellumix_sync_exception.h"
#include "sync/cloud_change_rule.h"
#include "sync/cloud_path.h"
#include "sync/file_index.h"
#include "sync/folder_steps.h"
#include "sync/index_writer.h"
#include "sync/run_lookups.h"
#include "sync/run_report.h"
#include "sync/sync_progress.h"
#include "sync/transfer_runner.h"
#include "platform/download_target.h"
#include "utils/file_system_path.h"
#include "utils/off_thread.h"
#include "utils/time_slice.h"

#include <QFileInfo>

namespace {

QCoro::Task<LocalScanner::Found> walkFolder(const VellumixSyncRoot &root)
{
    const auto job = [directory = root.localPath, excluded = root.excludedFolders] {
        return LocalScanner::walk(directory, excluded);
    };
    return runOffThread(job);
}

// The entries of a walk's files, once it has ended; see LocalScanner::toEntries. Touches nothing of the
// run: should the run fail first, this ends on its own.
QCoro::Task<LocalScanner::Scanned> entriesOf(QCoro::Task<LocalScanner::Found> walk, QString cleanedPrefix,
                                             QList<VellumixFile> known)
{
    // Handed over to the worker, not copied: the entries take over the found texts, and the copy of the
    // index is let go once they are made, so that the run's first change to the index does not copy it.
    struct Inputs {
        LocalScanner::Found found;
        QList<VellumixFile> known;
    };
    LocalScanner::Found found = co_await std::move(walk);
    auto inputs = std::make_shared<Inputs>();
    inputs->found = std::move(found);
    inputs->known = std::move(known);
    const auto job = [inputs, cleanedPrefix] {
        Inputs taken = std::exchange(*inputs, {});
        return LocalScanner::toEntries(std::move(taken.found), cleanedPrefix, taken.known);
    };
    co_return co_await runOffThread(job);
}

// Lets go of `held` on a worker: the tables with an entry per file take tens of milliseconds to free.
template <typename Held>
QCoro::Task<> releaseOffThread(Held held)
{
    auto holder = std::make_shared<Held>(std::move(held));
    const auto job = [holder] { *holder = Held(); return true; };
    co_await runOffThread(job);
}

} // namespace

SyncRun::SyncRun(FileIndex &index, const StepContext &context, RunReport &report, Settings settings)
    : m_index(index), m_context(context), m_report(report), m_settings(settings), m_downloads(context)
{
}

SyncRun::~SyncRun() = default;

QCoro::Task<VellumixSyncResult> SyncRun::run(QList<VellumixSyncRoot> roots)
{
    const QList<VellumixSyncRoot> folders = co_await checkedRoots(std::move(roots));
    m_context.progress.enter(SyncProgress::Phase::Listing);
    // The first folder's walk needs nothing from the index or the listing, so it runs beside both; its
    // entries are made once the index is decoded, sharing the index's texts. The listing is asked for once
    // the stored index is decoded (mostly done before the run): the stored file's text is then gone before
    // the listing arrives, which keeps the two from adding up. Later folders are walked in turn: the
    // transfers of the folders before them may change them.
    QCoro::Task<LocalScanner::Found> firstWalk = walkFolder(folders.front());
    co_await m_index.decode();
    // A run killed before it saved: what it finished counts before anything is decided.
    co_await m_context.writer.takeOverJournal();
    QCoro::Task<LocalScanner::Scanned> firstScan =
        entriesOf(std::move(firstWalk), CloudPath::cleanCloudPrefix(folders.front().cloudPrefix), m_index.files());
    co_await lookUp(co_await listCloud(m_context.cloud), folders);

    for (qsizetype i = 0; i < folders.size(); ++i) {
        m_context.progress.enter(SyncProgress::Phase::Scanning);
        LocalScanner::Scanned scanned;
        if (i == 0)
            scanned = co_await std::move(firstScan);
        else
            scanned = co_await scan(folders[i], m_index.files());
        co_await synchronizeFolder(folders[i], scanned);
    }
    co_await commit();
    co_return m_result;
}

QCoro::Task<QList<RemoteCloudFile>> SyncRun::listCloud(CloudFileClient &cloud)
{
    QList<RemoteCloudFile> listing = co_await cloud.listCloudFiles();
    listing.removeIf([](const RemoteCloudFile &file) { return file.id.isEmpty() || file.relativePath.isEmpty(); });
    co_return listing;
}

QCoro::Task<LocalScanner::Scanned> SyncRun::scan(VellumixSyncRoot root, QList<VellumixFile> known)
{
    return entriesOf(walkFolder(root), CloudPath::cleanCloudPrefix(root.cloudPrefix), std::move(known));
}

// The folders with a path, each checked to be a folder.
QCoro::Task<QList<VellumixSyncRoot>> SyncRun::checkedRoots(QList<VellumixSyncRoot> roots)
{
    QList<VellumixSyncRoot> kept;
    for (const auto &root : roots)
        if (!root.localPath.trimmed().isEmpty())
            kept.append(root);
    if (kept.isEmpty())
        throw VellumixSyncException(QStringLiteral("Es ist kein Sync-Ordner ausgewählt."));

    QStringList paths;
    for (const auto &root : kept)
        paths.append(root.localPath);
    const auto findMissing = [paths] {
        for (qsizetype i = 0; i < paths.size(); ++i)
            if (!QFileInfo(paths[i]).isDir())
                return i;
        return qsizetype(-1);
    };
    const qsizetype missing = co_await runOffThread(findMissing);
    if (missing >= 0)
        throw VellumixSyncException(
            QStringLiteral("Der gewählte Vellumix-Ordner existiert nicht: %1").arg(kept[missing].localPath));
    co_return kept;
}

QCoro::Task<> SyncRun::lookUp(QList<RemoteCloudFile> listing, const QList<VellumixSyncRoot> &roots)
{
    m_result.cloudFiles = listing.size();
    const auto make = [listing, indexBefore = m_index.files(), roots]() -> std::shared_ptr<const RunLookups> {
        return std::make_shared<const RunLookups>(listing, indexBefore, roots);
    };
    m_lookups = co_await runOffThread(make);
}

// One folder: decided first, then carried out, local files before the cloud files the folder lacks.
QCoro::Task<> SyncRun::synchronizeFolder(const VellumixSyncRoot &root, const LocalScanner::Scanned &scanned)
{
    for (const QString &sentence : scanned.skipped) {
        noteSkipped(SkipNotice::Side::Local, {}, sentence);
    }
    const FolderPlan plan = co_await planFolder(root, scanned.entries);
    if (m_keptPaths.isEmpty())
        m_keptPaths = plan.keptPaths;
    else
        m_keptPaths.unite(plan.keptPaths);
    for (const FolderPlan::Refused &refused : plan.refused)
        noteSkipped(SkipNotice::Side::Cloud, refused.path, refused.sentence);
    m_context.progress.addFiles(plan.steps.size());
    co_await transfer(root, scanned.entries, plan);
    co_await uploadConflictCopies(root);
}

QCoro::Task<FolderPlan> SyncRun::planFolder(const VellumixSyncRoot &root, const QList<VellumixFile> &files) const
{
    // The copies of the index's maps are handed over and let go on the worker before the plan returns: a
    // copy still held when the first outcome reaches the index would make that change copy a map whole.
    auto index = std::make_shared<SyncPlan::IndexMaps>(indexMaps());
    const auto plan = [lookups = m_lookups, index, files, root, settings = m_settings] {
        const SyncPlan::IndexMaps maps = std::exchange(*index, {});
        const bool foldsCase = DownloadTarget::foldsCase(toFileSystemPath(root.localPath));
        return SyncPlan::planFolder(*lookups, maps, files, root, settings.takesCloudChanges, foldsCase,
                                    settings.restoresMissing);
    };
    co_return co_await runOffThread(plan);
}

QCoro::Task<> SyncRun::transfer(const VellumixSyncRoot &root, const QList<VellumixFile> &files, const FolderPlan &plan)
{
    FolderSteps steps(m_context, m_downloads, *m_lookups, root, files, plan);
    TransferRunner runner(m_settings.transferLimit, m_context.cancellation, m_context.progress);
    const auto apply = [this](StepOutcome outcome, qint64 expectedBytes) { this->apply(std::move(outcome), expectedBytes); };
    co_await runner.run(steps.steps(), apply);
}

QCoro::Task<> SyncRun::uploadConflictCopies(const VellumixSyncRoot &root)
{
    if (m_conflictCopiesToSend.isEmpty())
        co_return;
    const QList<VellumixFile> copies = std::exchange(m_conflictCopiesToSend, {});
    const FolderPlan plan = SyncPlan::planLocalFiles(*m_lookups, indexMaps(), copies, m_settings.takesCloudChanges);
    m_context.progress.addFiles(copies.size());
    co_await transfer(root, copies, plan);
}

// Each step takes tens of milliseconds at a hundred thousand files: the window draws in between.
QCoro::Task<> SyncRun::commit()
{
    TimeSlice slice;
    co_await slice.pause();
    m_index.retainOnly(m_keptPaths);
    co_await slice.pause();
    co_await m_index.save();
    m_context.writer.clearJournal();
    co_await releaseOffThread(std::exchange(m_lookups, {}));
    co_await releaseOffThread(std::exchange(m_keptPaths, {}));
}

void SyncRun::apply(StepOutcome outcome, qint64 expectedBytes)
{
    SyncProgress &progress = m_context.progress;
    // The moved bytes were counted as they went; the total now holds what the step really did.
    progress.settleBytes(outcome.movedBytes, expectedBytes);
    if (outcome.skipped) {
        // An empty reason is a skip the user need not hear of (a file of theirs appeared at the place).
        if (!outcome.skipped->isEmpty())
            noteSkipped(outcome.skippedSide, outcome.entry.relativePath, *outcome.skipped);
        progress.fileDone();
        return;
    }
    const QString path = outcome.entry.relativePath;
    if (outcome.conflictCopy)
        applyConflictCopy(std::move(*outcome.conflictCopy), outcome.conflictCopyChangeKey, outcome.conflictCopyHash);
    m_context.writer.record(std::move(outcome.entry), outcome.changeKey, outcome.hash, outcome.dropHash,
                            outcome.changedWhileSent);
    // After this client's own upload the service's answer is the record, else the next listing: the
    // upload is no change either way.
    if (outcome.cloudRecord)
        m_context.writer.setCloudRecord(path, *outcome.cloudRecord);
    else if (outcome.uploaded)
        m_context.writer.setCloudRecord(path, CloudChangeRule::seenOnNextListing());
    if (outcome.missingInCloud) {
        m_missingInCloud.append(path);
        noteSkipped(SkipNotice::Side::Local, path, missingSentence(path));
    }
    if (outcome.note)
        noteSkipped(SkipNotice::Side::Local, path, *outcome.note);
    if (outcome.failureAfterwards)
        std::rethrow_exception(outcome.failureAfterwards);
    m_result.localFiles += outcome.local ? 1 : 0;
    m_result.uploaded += outcome.uploaded ? 1 : 0;
    m_result.downloaded += outcome.downloaded ? 1 : 0;
    if (outcome.uploaded)
        m_report.note(VellumixFileEvent::Kind::Uploaded, path, {});
    if (outcome.downloaded)
        m_report.note(VellumixFileEvent::Kind::Downloaded, path, {});
    progress.fileDone();
}

void SyncRun::applyConflictCopy(VellumixFile copy, const QString &changeKey, const QString &hash)
{
    // A new local file from now on: kept in the index, and uploaded once the folder's steps are done.
    m_keptPaths.insert(copy.relativePath);
    ++m_result.downloaded;
    ++m_result.conflictCopies;
    m_report.note(VellumixFileEvent::Kind::Conflict, copy.relativePath, {});
    m_report.addConflictCopy(copy);
    m_conflictCopiesToSend.append(copy);
    m_context.writer.record(std::move(copy), changeKey, hash, false, false);
}

// In the run's notes and in the file events alike.
void SyncRun::noteSkipped(SkipNotice::Side side, const QString &path, const QString &sentence)
{
    m_skipped.add(side, sentence);
    m_report.note(VellumixFileEvent::Kind::Skipped, path, sentence);
}

QString SyncRun::missingSentence(const QString &cloudPath)
{
    return QStringLiteral("Die Datei „%1“ fehlt in der Cloud.").arg(cloudPath);
}

SyncPlan::IndexMaps SyncRun::indexMaps() const
{
    return {m_index.localState(), m_index.localHashState(), m_index.cloudState()};
}
