#include "services/vellumix_file_store.h"

#include "services/account_states.h"
#include "services/run_history.h"

#include "platform/file_lock.h"
#include "platform/local_file_status.h"
#include "platform/preferences_store.h"
#include "sync/cloud_change_rule.h"
#include "services/cloud_file_client.h"
#include "services/cloud_transfer_exception.h"
#include "sync/download_plan.h"
#include "sync/file_index_codec.h"
#include "sync/local_scanner.h"
#include "sync/skip_notice.h"
#include "services/vellumix_sync_exception.h"
#include "sync/cloud_path.h"
#include "utils/file_system_path.h"
#include "utils/json_text_form.h"
#include "utils/local_file_exception.h"
#include "utils/mime_types.h"
#include "utils/off_thread.h"
#include "utils/time_slice.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <vector>

namespace {

struct DownloadedStatus {
    qint64 sizeBytes = 0;
    QDateTime modifiedAt;
};

DownloadedStatus readDownloaded(const QString &target)
{
    const QFileInfo info(target);
    if (!info.exists())
        throw LocalFileException(LocalFileException::Operation::ReadFile, target, QStringLiteral("missing after download"),
                                 LocalFileException::Reason::NotFound);
    return {info.size(), info.lastModified()};
}

// Whether the file still has the size and time that the scan saw; a file that changed while it was sent
// may have reached the cloud half old, half new.
bool unchangedSinceScan(const VellumixFile &scanned)
{
    std::optional<LocalFileStatus> status;
    try {
        status = LocalFileStatus::read(toFileSystemPath(scanned.localPath));
    } catch (const std::filesystem::filesystem_error &) {
        return false;
    }
    return status && status->isRegularFile && status->sizeBytes == scanned.sizeBytes
        && status->modifiedMsecs == scanned.modifiedAt.toMSecsSinceEpoch();
}

QCoro::Task<LocalScanner::Found> walkFolder(QString directory, QStringList excludedFolders)
{
    const auto job = [directory, excludedFolders] { return LocalScanner::walk(directory, excludedFolders); };
    return runOffThread(job);
}

// The entries of a walk's files, once it has ended; see LocalScanner::toEntries. Touches nothing of the
// store: should the run fail first, this ends on its own.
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

} // namespace

struct VellumixFileStore::RunContext {
    VellumixSyncResult result;
    // Into `remote`, which stays as listed for the whole run: pointers, not copies, since these tables
    // hold an entry per file.
    QHash<QString, const RemoteCloudFile *> cloudByPath;
    QHash<QString, const RemoteCloudFile *> cloudById;
    // What the index knew of each file's cloud copy before the run: its entries then (a copy that shares
    // them), by path. Only read, so the copy never detaches.
    QList<VellumixFile> indexBefore;
    QHash<QString, qsizetype> indexByPath;
    QList<RemoteCloudFile> remote;
    QSet<QString> allPrefixes;
    QSet<QString> keptPaths;
    // Targets this run downloaded to: a later listing entry with the same path may replace them.
    QSet<QString> writtenTargets;
    SkipNotice skipped;
    // Fixed for the whole run, whatever another program sets meanwhile.
    bool takesCloudChanges = false;
    // Cloud versions kept beside local files of the folder in progress, still to be uploaded.
    QList<VellumixFile> conflictCopiesToSend;

    void skip(const QString &sentence) { skipped.add(SkipNotice::Side::Cloud, sentence); }
    // Ends the transfers still in flight once one has failed.
    std::shared_ptr<HttpCancellation> cancellation = std::make_shared<HttpCancellation>();

    // Lets go of the tables with an entry per file one at a time, the window drawing in between.
    QCoro::Task<> letGo()
    {
        TimeSlice slice;
        cloudByPath = {};
        co_await slice.pause();
        cloudById = {};
        co_await slice.pause();
        indexByPath = {};
        co_await slice.pause();
        keptPaths = {};
        co_await slice.pause();
        remote = {};
        co_await slice.pause();
    }
};

// What the run knows of a local file before any hash is taken or byte is sent.
struct VellumixFileStore::LocalFacts {
    QString changeKey;
    // The change key differs from the one recorded.
    bool changed = false;
    // The cloud file it belongs to, when known: by the listing's path, else by the index's id.
    std::optional<QString> id;
    const RemoteCloudFile *cloud = nullptr;
    const VellumixFile *stored = nullptr; // the index's entry before the run
    std::optional<QString> previousHash;
    // While cloud changes are taken over, for a cloud copy listed at the file's own path: that copy as
    // recorded now, and whether it differs from the record of the last run.
    std::optional<QString> cloudRecord;
    bool cloudChanged = false;

    bool hasCloudFile() const { return id && !id->isEmpty(); }
};

struct VellumixFileStore::Received {
    // Why nothing was placed, as the run's sentence (empty for a refusal the user need not hear of).
    std::optional<QString> skipped;
    VellumixFile entry;
    QString changeKey;
    QString hash;
    qint64 movedBytes = 0;
    // Placed beside the local file under a name of its own: a new local file, not the cloud copy's.
    bool conflictCopy = false;
};

VellumixFileStore::VellumixFileStore(PreferencesStore &preferences, CloudFileClient &cloud, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_cloud(cloud), m_index(preferences)
{
    connect(&m_progress, &SyncProgress::changed, this, &VellumixFileStore::changed);
    connect(&m_preferences, &PreferencesStore::changedOnDisk, this, &VellumixFileStore::takeOverStoredChanges);
}

VellumixFileStore::~VellumixFileStore() = default;

void VellumixFileStore::takeOverStoredChanges(const QStringList &keys)
{
    if (keys.contains(transferLimitKey)) {
        bool valid = false;
        const int limit = m_preferences.readText(transferLimitKey).value_or(QString()).trimmed().toInt(&valid);
        m_transferLimit = valid ? std::clamp(limit, 1, maxTransferLimit) : defaultTransferLimit;
    }
    if (keys.contains(cloudChangesKey))
        m_takesCloudChanges = m_preferences.readFlag(cloudChangesKey).value_or(false);
    // Another program's run changed the index: it is decoded again from what that run saved. A run of this
    // program holds the sync lock, so no other program's run can have changed it meanwhile.
    if (FileIndex::holdsAnyOf(keys) && !m_runActive)
        m_index.forget();
    Q_EMIT changed();
}

void VellumixFileStore::forgetIndex()
{
    m_index.forget();
    m_takesCloudChanges = m_preferences.readFlag(cloudChangesKey).value_or(false);
    m_lastRunNotice.reset();
    m_lastRunSkipped.clear();
    m_lastRunEvents.clear();
    m_lastRunConflictCopies.clear();
    Q_EMIT changed();
}

QCoro::Task<> VellumixFileStore::settleJournal()
{
    co_await load();
    co_await beginRun();
    std::exception_ptr failure;
    try {
        co_await m_index.decode();
        co_await takeOverJournal();
        co_await save();
        if (m_journal)
            m_journal->clear();
    } catch (...) {
        failure = std::current_exception();
    }
    endRun();
    if (failure)
        std::rethrow_exception(failure);
}

// ---- Index ---------------------------------------------------------------------------------------------

QCoro::Task<> VellumixFileStore::load()
{
    if (m_isLoaded)
        co_return;
    co_await m_preferences.open();
    bool valid = false;
    const int limit = m_preferences.readText(transferLimitKey).value_or(QString()).trimmed().toInt(&valid);
    m_transferLimit = valid ? std::clamp(limit, 1, maxTransferLimit) : defaultTransferLimit;
    m_takesCloudChanges = m_preferences.readFlag(cloudChangesKey).value_or(false);
    // The entries are decoded when they are first needed, on a worker when a run needs them: commands and
    // start-ups that never touch them do not pay for a large index.
    m_isLoaded = true;
    Q_EMIT changed();
}

QCoro::Task<> VellumixFileStore::setTransferLimit(int limit)
{
    co_await m_preferences.open();
    m_transferLimit = std::clamp(limit, 1, maxTransferLimit);
    co_await m_preferences.writeText(transferLimitKey, QString::number(m_transferLimit));
    Q_EMIT changed();
}

QCoro::Task<> VellumixFileStore::setTakesCloudChanges(bool enabled)
{
    co_await m_preferences.open();
    co_await m_index.decode();
    m_takesCloudChanges = enabled;
    m_index.clearCloudRecords();
    QList<std::pair<QString, std::optional<boost::json::value>>> values;
    values.append({cloudChangesKey, boost::json::value(enabled)});
    values.append({FileIndex::cloudStateKey, std::nullopt});
    co_await m_preferences.writeValues(std::move(values));
    Q_EMIT changed();
}

void VellumixFileStore::prepareIndex()
{
    if (!m_index.isDecoded() && !m_index.isPreparing())
        m_index.prepare(load());
}

QCoro::Task<> VellumixFileStore::save()
{
    co_await m_preferences.open();
    co_await m_index.save();
}

void VellumixFileStore::upsert(VellumixFile entry)
{
    m_index.upsert(std::move(entry));
}

void VellumixFileStore::removeFilesOutside(const QSet<QString> &keptPaths)
{
    m_index.retainOnly(keptPaths);
}

// ---- Scan, hashing and path rules ----------------------------------------------------------------------

QCoro::Task<QList<VellumixFile>> VellumixFileStore::scanLocalFiles(QString directory, QString cleanedPrefix)
{
    co_return (co_await scanFolder(std::move(directory), std::move(cleanedPrefix))).entries;
}

QCoro::Task<LocalScanner::Scanned> VellumixFileStore::scanFolder(QString directory, QString cleanedPrefix,
                                                                 QStringList excludedFolders)
{
    return entriesOf(walkFolder(std::move(directory), std::move(excludedFolders)), std::move(cleanedPrefix), files());
}

QCoro::Task<QString> VellumixFileStore::contentHash(QString path)
{
    const auto job = [path] { return LocalScanner::hashFile(path); };
    return runOffThread(job);
}

QString VellumixFileStore::cleanCloudPrefix(const QString &prefix)
{
    return CloudPath::cleanCloudPrefix(prefix);
}

QString VellumixFileStore::joinCloudPath(const QString &prefix, const QString &relativePath)
{
    return CloudPath::joinCloudPath(prefix, relativePath);
}

QStringList VellumixFileStore::safeRelativeParts(const QString &path)
{
    return CloudPath::safeRelativeParts(path);
}

bool VellumixFileStore::remoteBelongsToRoot(const QString &cloudPath, const QString &prefix,
                                            const QSet<QString> &allPrefixes)
{
    return CloudPath::remoteBelongsToRoot(cloudPath, prefix, allPrefixes);
}

QString VellumixFileStore::localRelativePathForRoot(const QString &cloudPath, const QString &prefix)
{
    return CloudPath::localRelativePathForRoot(cloudPath, prefix);
}

bool VellumixFileStore::preferRemote(const RemoteCloudFile &candidate, const RemoteCloudFile &current)
{
    if (candidate.updatedAt && !current.updatedAt)
        return true;
    if (candidate.updatedAt && current.updatedAt && *candidate.updatedAt > *current.updatedAt)
        return true;
    // Only when no time decides: a listed size beats none.
    return current.sizeBytes <= 0 && candidate.sizeBytes > 0;
}

// ---- Reconciliation ------------------------------------------------------------------------------------

QCoro::Task<QList<RemoteCloudFile>> VellumixFileStore::loadRemoteIndex()
{
    QList<RemoteCloudFile> remote = co_await m_cloud.listCloudFiles();
    remote.removeIf([](const RemoteCloudFile &file) { return file.id.isEmpty() || file.relativePath.isEmpty(); });
    co_return remote;
}

QCoro::Task<VellumixSyncResult> VellumixFileStore::synchronizeDirectories(QList<VellumixSyncRoot> roots,
                                                                          std::optional<QString> account)
{
    std::exception_ptr failure;
    try {
        VellumixSyncResult result = co_await runSynchronization(std::move(roots), std::move(account));
        endRun();
        m_progress.finish();
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await keepFinishedWork();
    endRun();
    m_progress.finish();
    std::rethrow_exception(failure);
}

QCoro::Task<> VellumixFileStore::beginRun()
{
    const std::optional<QString> &preferencesPath = m_preferences.filePath();
    if (!preferencesPath)
        co_return;
    const QDir folder = QFileInfo(*preferencesPath).dir();
    QDir().mkpath(folder.path());
    auto lock = std::make_unique<FileLock>(folder.filePath(runLockName));
    // Never waits: the lock is either free or held by a run that may take hours.
    if (!lock->tryLock()) {
        if (lock->error())
            throw LocalFileException(LocalFileException::Operation::WriteSettings, folder.filePath(runLockName),
                                     QString::fromStdString(lock->error().message()),
                                     LocalFileException::reasonFor(lock->error()));
        throw VellumixSyncException(QStringLiteral("Eine Synchronisierung läuft bereits."));
    }
    m_runLock = std::move(lock);
    m_runRecorded = false;
    m_journal = std::make_unique<RunJournal>(folder.filePath(journalName));
    // What another program's run saved since this one last read the preferences.
    co_await m_preferences.refresh();
    m_runActive = true;
}

void VellumixFileStore::endRun()
{
    m_runActive = false;
    m_journal.reset();
    m_runLock.reset();
}

QCoro::Task<> VellumixFileStore::takeOverJournal()
{
    if (!m_journal)
        co_return;
    const auto read = [path = m_journal->path()] { return RunJournal(path).read(); };
    const QList<RunJournal::Record> records = co_await runOffThread(read);
    TimeSlice slice;
    for (const RunJournal::Record &record : records) {
        recordInIndex(record.entry, record.changeKey, record.hash, !record.hash, record.changedWhileSent);
        if (slice.isOver())
            co_await slice.pause();
    }
}

QCoro::Task<> VellumixFileStore::keepFinishedWork()
{
    if (!m_journal || !m_index.isDecoded())
        co_return;
    try {
        // Transfers that ended after the one that failed are in the journal only.
        co_await takeOverJournal();
        if (m_runRecorded)
            co_await save();
        m_journal->clear();
    } catch (...) {
        // The journal stays and the next run takes it over; the run's own failure is what the user hears.
    }
}

void VellumixFileStore::journal(const RunJournal::Record &record)
{
    if (m_journal)
        m_journal->append(record);
}

QCoro::Task<VellumixSyncResult> VellumixFileStore::runSynchronization(QList<VellumixSyncRoot> roots,
                                                                      std::optional<QString> account)
{
    co_await load();
    co_await beginRun();
    // Only under the sync lock is the owner of the settings certain until the run ends.
    if (const std::optional<QString> owner = AccountStates(m_preferences).owner(); account && owner && owner != account)
        throw VellumixSyncException(QStringLiteral("Ein anderes Vellumix-Konto hat eben die Einstellungen dieses "
                                                   "Computers übernommen. Bitte synchronisiere erneut."));
    m_lastRunEvents.clear();
    m_lastRunConflictCopies.clear();
    const QList<VellumixSyncRoot> kept = co_await existingRoots(std::move(roots));

    RunContext run;
    run.takesCloudChanges = m_takesCloudChanges;
    m_runCancellation = run.cancellation;
    m_progress.enter(SyncProgress::Phase::Listing);
    // The first folder's walk needs nothing from the index or the listing, so it runs beside both; its
    // entries are made once the index is decoded, sharing the index's texts. The listing is asked for once
    // the stored index is decoded (mostly done before the run, see prepareIndex): the stored file's text is
    // then gone before the listing arrives, which keeps the two from adding up. Later folders are walked in
    // turn: the transfers of the folders before them may change them. Should the listing fail, the walk
    // still ends on its own (a task left behind finishes before its frame goes).
    QCoro::Task<LocalScanner::Found> firstWalk = walkFolder(kept.front().localPath, kept.front().excludedFolders);
    co_await m_index.decode();
    // A run killed before it saved: what it finished counts before anything is decided.
    co_await takeOverJournal();
    QCoro::Task<LocalScanner::Scanned> firstScan =
        entriesOf(std::move(firstWalk), cleanCloudPrefix(kept.front().cloudPrefix), files());
    run.remote = co_await loadRemoteIndex();
    co_await lookUpRun(run, kept);

    for (qsizetype i = 0; i < kept.size(); ++i) {
        m_progress.enter(SyncProgress::Phase::Scanning);
        LocalScanner::Scanned scanned;
        if (i == 0)
            scanned = co_await std::move(firstScan);
        else
            scanned = co_await scanFolder(kept[i].localPath, cleanCloudPrefix(kept[i].cloudPrefix), kept[i].excludedFolders);
        for (const QString &sentence : std::as_const(scanned.skipped)) {
            run.skipped.add(SkipNotice::Side::Local, sentence);
            noteEvent(VellumixFileEvent::Kind::Skipped, {}, sentence);
        }
        co_await synchronizeRoot(run, kept[i], scanned.entries);
    }

    // Each of these takes tens of milliseconds at a hundred thousand files: the window draws in between.
    TimeSlice slice;
    co_await slice.pause();
    removeFilesOutside(run.keptPaths);
    co_await slice.pause();
    co_await save();
    if (m_journal)
        m_journal->clear();
    m_lastRunNotice = run.skipped.message();
    m_lastRunSkipped = run.skipped.sentences();
    co_await run.letGo();
    co_return run.result;
}

QCoro::Task<QList<VellumixSyncRoot>> VellumixFileStore::existingRoots(QList<VellumixSyncRoot> roots)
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

// The run's look-ups: the listing by path (the preferred entry of each) and by id, the index by path, and
// the prefixes of all folders.
QCoro::Task<> VellumixFileStore::lookUpRun(RunContext &run, const QList<VellumixSyncRoot> &roots) const
{
    TimeSlice slice;
    run.cloudById.reserve(run.remote.size());
    run.cloudByPath.reserve(run.remote.size());
    for (const auto &file : std::as_const(run.remote)) {
        run.cloudById.insert(file.id, &file);
        const auto chosen = run.cloudByPath.constFind(file.relativePath);
        if (chosen == run.cloudByPath.constEnd() || preferRemote(file, **chosen))
            run.cloudByPath.insert(file.relativePath, &file);
        if (slice.isOver())
            co_await slice.pause();
    }
    run.indexBefore = files();
    run.indexByPath.reserve(run.indexBefore.size());
    for (qsizetype i = 0; i < run.indexBefore.size(); ++i) {
        const QString path = std::as_const(run.indexBefore)[i].relativePath.trimmed();
        if (!path.isEmpty())
            run.indexByPath.insert(path, i); // the last entry of a path counts
        if (slice.isOver())
            co_await slice.pause();
    }
    run.result.cloudFiles = run.remote.size();
    for (const auto &root : roots) {
        const QString prefix = cleanCloudPrefix(root.cloudPrefix);
        if (!prefix.isEmpty())
            run.allPrefixes.insert(prefix);
    }
}

// One folder: its local files go up where needed, then the cloud files it lacks come down.
QCoro::Task<> VellumixFileStore::synchronizeRoot(RunContext &run, const VellumixSyncRoot &root,
                                                 const QList<VellumixFile> &scanned)
{
    const QString prefix = cleanCloudPrefix(root.cloudPrefix);
    TimeSlice slice;
    QSet<QString> localPaths;
    localPaths.reserve(scanned.size());
    for (const auto &entry : scanned) {
        localPaths.insert(entry.relativePath);
        if (slice.isOver())
            co_await slice.pause();
    }
    run.keptPaths.unite(localPaths);

    // The downloads, known before any transfer so the screen can show how much is left.
    QList<std::pair<RemoteCloudFile, QStringList>> downloads;
    for (const auto &remote : std::as_const(run.remote)) {
        if (slice.isOver())
            co_await slice.pause();
        if (!remoteBelongsToRoot(remote.relativePath, prefix, run.allPrefixes))
            continue;
        // A local path is kept already; inserting it again would also unshare the kept set from `localPaths`.
        if (localPaths.contains(remote.relativePath))
            continue;
        run.keptPaths.insert(remote.relativePath);
        const QStringList parts = CloudPath::localParts(remote.relativePath, prefix);
        // The program's own files are never written from the cloud, whatever an earlier version sent there.
        if (LocalScanner::isExcluded(parts, root.excludedFolders))
            continue;
        if (parts.isEmpty())
            run.skip(DownloadPlan::sentence(DownloadPlan::Refusal::PathNotKept, remote.relativePath));
        else
            downloads.append({remote, parts});
    }
    m_progress.addFiles(scanned.size() + downloads.size());

    const qsizetype localCount = scanned.size();
    // Found once, for the byte total, and taken over by the step that settles at once. No step of this folder
    // changes what another one finds: each path comes once.
    std::vector<std::optional<LocalFacts>> facts(static_cast<size_t>(localCount));
    const StepList steps{
        localCount + downloads.size(),
        [&](qsizetype i) -> const QString & {
            return i < localCount ? scanned[i].relativePath : downloads[i - localCount].first.relativePath;
        },
        [&](qsizetype i) {
            if (i >= localCount)
                return qMax<qint64>(0, downloads[i - localCount].first.sizeBytes);
            facts[size_t(i)] = localFacts(run, scanned[i]);
            return expectedUploadBytes(scanned[i], *facts[size_t(i)]);
        },
        [&](qsizetype i) -> std::optional<StepOutcome> {
            if (i >= localCount)
                return std::nullopt;
            const std::optional<LocalFacts> found = std::exchange(facts[size_t(i)], std::nullopt);
            return settledLocalStep(scanned[i], found ? *found : localFacts(run, scanned[i]));
        },
        [&](qsizetype i) {
            if (i < localCount)
                return localStep(run, scanned[i], root.localPath, prefix);
            const auto &[remote, parts] = downloads[i - localCount];
            return downloadStep(run, remote, root.localPath, prefix, parts);
        },
    };
    co_await runSteps(run, steps);
    co_await uploadConflictCopies(run, root);
}

QCoro::Task<> VellumixFileStore::runSteps(RunContext &run, const StepList &steps)
{
    TransferRunner runner(m_transferLimit, run.cancellation, m_progress);
    co_await runner.run(steps, [this, &run](StepOutcome outcome, qint64 expectedBytes) {
        applyStep(run, std::move(outcome), expectedBytes);
    });
}

void VellumixFileStore::cancelRun()
{
    if (m_progress.isRunning() && m_runCancellation)
        m_runCancellation->cancel();
}

VellumixFileStore::LocalFacts VellumixFileStore::localFacts(const RunContext &run, const VellumixFile &scanned) const
{
    const QString &p = scanned.relativePath;
    LocalFacts facts;
    // An unchanged file keeps the recorded text of its key.
    std::optional<QString> recordedKey = m_index.localState().value(p);
    facts.changed = !recordedKey || !scanned.hasChangeKey(*recordedKey);
    facts.changeKey = facts.changed ? scanned.changeKey() : std::move(*recordedKey);
    if (const auto it = run.indexByPath.constFind(p); it != run.indexByPath.constEnd())
        facts.stored = &std::as_const(run.indexBefore)[*it];
    if (facts.stored && facts.stored->cloudFileId)
        facts.id = facts.stored->cloudFileId->trimmed();
    if (const auto it = run.cloudByPath.constFind(p); it != run.cloudByPath.constEnd())
        facts.cloud = *it;
    else if (facts.hasCloudFile())
        if (const auto byId = run.cloudById.constFind(*facts.id); byId != run.cloudById.constEnd())
            facts.cloud = *byId;
    if (facts.cloud && !facts.cloud->id.trimmed().isEmpty())
        facts.id = facts.cloud->id.trimmed();
    facts.previousHash = m_index.localHashState().value(p);
    if (run.takesCloudChanges && facts.cloud && facts.cloud->relativePath == p) {
        facts.cloudRecord = CloudChangeRule::recordOf(*facts.cloud);
        facts.cloudChanged = CloudChangeRule::cloudChanged(m_index.cloudState().value(p), *facts.cloud);
    }
    return facts;
}

// A local file that stays as the cloud has it: its entry with the cloud's facts (the listing's, else the
// index's), its change key, and the hash when one is known.
VellumixFileStore::StepOutcome VellumixFileStore::keptOutcome(const VellumixFile &scanned, const LocalFacts &facts,
                                                              std::optional<QString> hash)
{
    StepOutcome outcome;
    outcome.local = true;
    outcome.changeKey = facts.changeKey;
    VellumixFile entry = scanned;
    entry.isOnlineOnly = false;
    entry.cloudFileId = facts.id;
    if (facts.cloud && facts.cloud->sizeBytes > 0)
        entry.cloudSizeBytes = facts.cloud->sizeBytes;
    else if (facts.stored)
        entry.cloudSizeBytes = facts.stored->cloudSizeBytes;
    else
        entry.cloudSizeBytes = scanned.sizeBytes;
    if (facts.cloud && facts.cloud->updatedAt)
        entry.cloudUpdatedAt = facts.cloud->updatedAt;
    else if (facts.stored && facts.stored->cloudUpdatedAt)
        entry.cloudUpdatedAt = facts.stored->cloudUpdatedAt;
    else
        entry.cloudUpdatedAt.reset();
    outcome.entry = std::move(entry);
    if (hash && !hash->isEmpty())
        outcome.hash = std::move(hash);
    else
        outcome.dropHash = true;
    outcome.cloudRecord = facts.cloudRecord;
    return outcome;
}

// Decides nothing: the estimate of localStep's decision before any hash is taken, for the run's byte total.
qint64 VellumixFileStore::expectedUploadBytes(const VellumixFile &scanned, const LocalFacts &facts)
{
    const qint64 up = (!facts.hasCloudFile() || facts.changed) ? qMax<qint64>(0, scanned.sizeBytes) : 0;
    return up + (facts.cloudChanged ? qMax<qint64>(0, facts.cloud->sizeBytes) : 0);
}

// Unchanged since the last run and known in the cloud: nothing to hash, nothing to send.
std::optional<VellumixFileStore::StepOutcome> VellumixFileStore::settledLocalStep(const VellumixFile &scanned,
                                                                                const LocalFacts &facts)
{
    if (facts.changed || !facts.hasCloudFile() || facts.cloudChanged)
        return std::nullopt;
    return keptOutcome(scanned, facts, facts.previousHash);
}

void VellumixFileStore::applyStep(RunContext &run, StepOutcome outcome, qint64 expectedBytes)
{
    // The moved bytes were counted as they went; the total now holds what the step really did.
    m_progress.settleBytes(outcome.movedBytes, expectedBytes);
    if (outcome.skipped) {
        run.skip(*outcome.skipped);
        noteEvent(VellumixFileEvent::Kind::Skipped, outcome.entry.relativePath, *outcome.skipped);
        m_progress.fileDone();
        return;
    }
    const QString path = outcome.entry.relativePath;
    if (outcome.conflictCopy)
        applyConflictCopy(run, std::move(*outcome.conflictCopy), outcome.conflictCopyChangeKey, outcome.conflictCopyHash);
    recordInIndex(std::move(outcome.entry), outcome.changeKey, outcome.hash, outcome.dropHash, outcome.changedWhileSent);
    if (run.takesCloudChanges) {
        // After this client's own upload the service's answer is the record, else the next listing: the
        // upload is no change either way.
        if (outcome.cloudRecord)
            m_index.setCloudRecord(path, *outcome.cloudRecord);
        else if (outcome.uploaded)
            m_index.forgetCloudRecord(path);
    }
    if (outcome.failureAfterwards)
        std::rethrow_exception(outcome.failureAfterwards);
    run.result.localFiles += outcome.local ? 1 : 0;
    run.result.uploaded += outcome.uploaded ? 1 : 0;
    run.result.downloaded += outcome.downloaded ? 1 : 0;
    if (outcome.uploaded)
        noteEvent(VellumixFileEvent::Kind::Uploaded, path, {});
    if (outcome.downloaded)
        noteEvent(VellumixFileEvent::Kind::Downloaded, path, {});
    m_progress.fileDone();
}

void VellumixFileStore::applyConflictCopy(RunContext &run, VellumixFile copy, const QString &changeKey,
                                          const QString &hash)
{
    // A new local file from now on: kept in the index, and uploaded once the folder's steps are done.
    run.keptPaths.insert(copy.relativePath);
    ++run.result.downloaded;
    ++run.result.conflictCopies;
    noteEvent(VellumixFileEvent::Kind::Conflict, copy.relativePath, {});
    m_lastRunConflictCopies.append(copy);
    run.conflictCopiesToSend.append(copy);
    recordInIndex(std::move(copy), changeKey, hash, false, false);
}

void VellumixFileStore::noteEvent(VellumixFileEvent::Kind kind, const QString &path, const QString &reason)
{
    // A first run over a large folder moves every file, and only the newest events are ever kept: the
    // older ones go in batches, so the list stays small without a copy per event.
    constexpr qsizetype kept = RunHistory::keptEvents;
    if (m_lastRunEvents.size() >= 2 * kept)
        m_lastRunEvents.remove(0, m_lastRunEvents.size() - kept);
    m_lastRunEvents.append({kind, path, reason, QDateTime::currentDateTimeUtc()});
}

void VellumixFileStore::recordInIndex(VellumixFile entry, const QString &changeKey, const std::optional<QString> &hash,
                                      bool dropHash, bool changedWhileSent)
{
    m_runRecorded = true;
    m_index.record(std::move(entry), changeKey, hash, dropHash, changedWhileSent);
}

QCoro::Task<VellumixFileStore::StepOutcome> VellumixFileStore::localStep(RunContext &run, VellumixFile scanned,
                                                                         QString rootPath, QString prefix)
{
    const LocalFacts facts = localFacts(run, scanned);
    std::optional<QString> knownHash = facts.previousHash;
    bool changed = facts.changed;
    if (changed && facts.previousHash && !facts.previousHash->isEmpty()) {
        m_progress.enter(SyncProgress::Phase::Scanning);
        knownHash = co_await contentHash(scanned.localPath);
        if (knownHash == facts.previousHash)
            changed = false;
    }
    if (!facts.hasCloudFile())
        co_return co_await uploadStep(run, std::move(scanned), facts, std::move(knownHash));
    switch (CloudChangeRule::decide(changed, facts.cloudChanged, run.takesCloudChanges)) {
    case CloudChangeRule::Action::Keep:
        co_return keptOutcome(scanned, facts, std::move(knownHash));
    case CloudChangeRule::Action::Upload:
        co_return co_await uploadStep(run, std::move(scanned), facts, std::move(knownHash));
    case CloudChangeRule::Action::TakeCloud:
        co_return co_await takeCloudStep(run, std::move(scanned), facts, std::move(rootPath), std::move(prefix));
    case CloudChangeRule::Action::KeepBoth:
        co_return co_await keepBothStep(run, std::move(scanned), facts, std::move(knownHash), std::move(rootPath),
                                        std::move(prefix));
    }
    Q_UNREACHABLE();
    co_return StepOutcome{};
}

QCoro::Task<VellumixFileStore::StepOutcome> VellumixFileStore::uploadStep(RunContext &run, VellumixFile scanned,
                                                                          LocalFacts facts,
                                                                          std::optional<QString> knownHash)
{
    m_progress.enter(SyncProgress::Phase::Uploading);
    StepOutcome outcome;
    outcome.local = true;
    outcome.changeKey = facts.changeKey;
    VellumixFile entry = scanned;
    entry.isOnlineOnly = false;
    std::optional<QString> sentHash;
    {
        const SyncProgress::Transfer transfer(m_progress, scanned.name, scanned.sizeBytes);
        const CloudTransferProgress onProgress = transfer.callback();
        const QString mimeType = scanned.mimeType.value_or(QStringLiteral("application/octet-stream"));
        const VellumixCloudUploadResult uploaded =
            co_await m_cloud.uploadFile(facts.id, scanned.localPath, scanned.name, mimeType, scanned.relativePath,
                                        onProgress, run.cancellation);
        outcome.uploaded = true;
        outcome.movedBytes = transfer.moved();
        sentHash = uploaded.sentHash;
        if (run.takesCloudChanges && uploaded.listed)
            outcome.cloudRecord = CloudChangeRule::recordOf(*uploaded.listed);
        entry.cloudFileId = uploaded.fileId;
        entry.cloudSizeBytes = uploaded.sizeBytes;
        entry.cloudUpdatedAt = uploaded.uploadedAt;
    }
    outcome.entry = std::move(entry);

    const auto check = [scanned] { return unchangedSinceScan(scanned); };
    if (!co_await runOffThread(check)) {
        outcome.changedWhileSent = true;
        journal({outcome.entry, outcome.changeKey, std::nullopt, true});
        co_return outcome;
    }

    if (knownHash && !knownHash->isEmpty()) {
        outcome.hash = knownHash;
    } else if (sentHash) {
        // The bytes sent are the file's: it did not change while they were read.
        outcome.hash = sentHash;
    } else {
        // The entry and its change key count even when this read fails, as they would have been recorded
        // before it.
        try {
            outcome.hash = co_await contentHash(scanned.localPath);
        } catch (...) {
            outcome.failureAfterwards = std::current_exception();
        }
    }
    // The cloud holds it now: should this program end before the index is saved, the next run must not
    // take the file for a new one.
    journal({outcome.entry, outcome.changeKey, outcome.hash, false});
    co_return outcome;
}

VellumixFileStore::StepOutcome VellumixFileStore::skippedOutcome(const QString &path, QString sentence)
{
    StepOutcome outcome;
    outcome.entry.relativePath = path;
    outcome.skipped = std::move(sentence);
    return outcome;
}

void VellumixFileStore::keepConflictCopy(StepOutcome &outcome, Received received)
{
    outcome.conflictCopy = std::move(received.entry);
    outcome.conflictCopyChangeKey = std::move(received.changeKey);
    outcome.conflictCopyHash = std::move(received.hash);
}

QCoro::Task<VellumixFileStore::StepOutcome> VellumixFileStore::takeCloudStep(RunContext &run, VellumixFile scanned,
                                                                             LocalFacts facts, QString rootPath,
                                                                             QString prefix)
{
    const QStringList parts = CloudPath::localParts(scanned.relativePath, prefix);
    const LocalFileStatus asScanned{true, scanned.sizeBytes, scanned.modifiedAt.toMSecsSinceEpoch()};
    const auto prepare = [rootPath, parts, asScanned] {
        return DownloadPlan::prepareReplacement(rootPath, parts, asScanned);
    };
    Received received = co_await receive(run, co_await runOffThread(prepare), *facts.cloud, prefix);
    if (received.skipped) {
        co_return skippedOutcome(scanned.relativePath, std::move(*received.skipped));
    }
    if (received.conflictCopy) {
        // The user changed the file after the scan: it stays, and goes up next run, with the cloud's
        // version beside it.
        StepOutcome outcome = keptOutcome(scanned, facts, facts.previousHash);
        keepConflictCopy(outcome, std::move(received));
        co_return outcome;
    }
    StepOutcome outcome;
    outcome.entry = std::move(received.entry);
    outcome.changeKey = received.changeKey;
    outcome.hash = received.hash;
    outcome.movedBytes = received.movedBytes;
    outcome.local = true;
    outcome.downloaded = true;
    outcome.cloudRecord = facts.cloudRecord;
    co_return outcome;
}

QCoro::Task<VellumixFileStore::StepOutcome> VellumixFileStore::keepBothStep(RunContext &run, VellumixFile scanned,
                                                                            LocalFacts facts,
                                                                            std::optional<QString> knownHash,
                                                                            QString rootPath, QString prefix)
{
    const QStringList parts = CloudPath::localParts(scanned.relativePath, prefix);
    // A name the cloud already uses in that folder would send this copy over another device's file.
    const QString folderPath = parts.size() > 1 ? parts.mid(0, parts.size() - 1).join(u'/') + u'/' : QString();
    const auto cloudByPath = run.cloudByPath;
    const auto nameTaken = [cloudByPath, prefix, folderPath](const QString &name) {
        return cloudByPath.contains(joinCloudPath(prefix, folderPath + name));
    };
    const QDateTime now = QDateTime::currentDateTime();
    const auto prepare = [rootPath, parts, now, nameTaken] {
        return DownloadPlan::prepareConflictCopy(rootPath, parts, now, nameTaken);
    };
    Received received = co_await receive(run, co_await runOffThread(prepare), *facts.cloud, prefix);
    if (received.skipped) {
        // Without the cloud's version kept, the local one must not replace it.
        co_return skippedOutcome(scanned.relativePath, std::move(*received.skipped));
    }
    const qint64 receivedBytes = received.movedBytes;
    StepOutcome outcome = co_await uploadStep(run, std::move(scanned), std::move(facts), std::move(knownHash));
    outcome.movedBytes += receivedBytes;
    keepConflictCopy(outcome, std::move(received));
    co_return outcome;
}

QCoro::Task<VellumixFileStore::StepOutcome> VellumixFileStore::downloadStep(RunContext &run, RemoteCloudFile remote,
                                                                            QString rootPath, QString prefix,
                                                                            QStringList parts)
{
    const QString target = DownloadPlan::targetOf(rootPath, parts);
    const bool canonical = joinCloudPath(prefix, parts.join(u'/')) == remote.relativePath;
    const bool writtenByThisRun = run.writtenTargets.contains(target);
    const auto prepare = [rootPath, parts, canonical, writtenByThisRun] {
        return DownloadPlan::prepare(rootPath, parts, canonical, writtenByThisRun);
    };
    const QString cloudPath = remote.relativePath;
    std::optional<QString> record;
    if (run.takesCloudChanges)
        record = CloudChangeRule::recordOf(remote);
    Received received = co_await receive(run, co_await runOffThread(prepare), std::move(remote), prefix);
    if (received.skipped)
        co_return skippedOutcome(cloudPath, std::move(*received.skipped));
    StepOutcome outcome;
    outcome.entry = std::move(received.entry);
    outcome.changeKey = received.changeKey;
    outcome.hash = received.hash;
    outcome.movedBytes = received.movedBytes;
    outcome.downloaded = true;
    outcome.cloudRecord = std::move(record);
    co_return outcome;
}

QCoro::Task<VellumixFileStore::Received> VellumixFileStore::receive(RunContext &run, DownloadPlan plan,
                                                                     RemoteCloudFile remote, QString prefix)
{
    const QString &cloudPath = remote.relativePath;
    Received received;
    if (plan.refusal != DownloadPlan::Refusal::None) {
        received.skipped = DownloadPlan::sentence(plan.refusal, cloudPath);
        co_return received;
    }
    m_progress.enter(SyncProgress::Phase::Downloading);
    // The watcher must not take this run's own writes for the user's.
    Q_EMIT localFileWriting(plan.target);

    std::exception_ptr failure;
    try {
        const SyncProgress::Transfer transfer(m_progress, plan.parts.last(), remote.sizeBytes);
        const CloudTransferProgress onProgress = transfer.callback();
        // The hash is taken while the bytes arrive: the file is not read again.
        const CloudCopy copy{remote.sizeBytes, remote.updatedAt};
        received.hash = co_await m_cloud.downloadFile(remote.id, plan.temporary, onProgress, run.cancellation, copy);
        received.movedBytes = transfer.moved();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const auto discard = [plan] { plan.discard(); return true; };
        co_await runOffThread(discard);
        // The bytes went to a hidden file beside the target; the user knows the file by its own name.
        try {
            std::rethrow_exception(failure);
        } catch (const CloudTransferException &cut) {
            throw CloudTransferException(cut.direction(), plan.target, cut);
        } catch (const LocalFileException &local) {
            throw LocalFileException(local.operation(), plan.target, QString::fromUtf8(local.what()), local.reason());
        }
    }

    // Complete only at the listed size; a listing without a size leaves the transfer's own length check.
    // Written down before it takes its place (the move keeps its size and time): a program ended right
    // after the move still has it on record.
    const auto entryAt = [this, remote, prefix, rootPath = plan.rootPath](const QStringList &placedParts,
                                                                         bool conflictCopy) {
        VellumixFile entry;
        const QString target = DownloadPlan::targetOf(rootPath, placedParts);
        entry.relativePath = conflictCopy ? joinCloudPath(prefix, placedParts.join(u'/')) : remote.relativePath;
        entry.id = stableId(entry.relativePath);
        entry.name = placedParts.last();
        entry.localPath = target;
        entry.mimeType = MimeTypes::forPath(target);
        if (!entry.mimeType)
            entry.mimeType = remote.mimeType.value_or(QStringLiteral("application/octet-stream"));
        if (!conflictCopy) {
            entry.cloudFileId = remote.id;
            entry.cloudSizeBytes = remote.sizeBytes;
            entry.cloudUpdatedAt = remote.updatedAt;
        }
        entry.isOnlineOnly = false;
        return entry;
    };
    const auto writeDown = [this, entryAt, origin = plan.parts, hash = received.hash](
                               const QStringList &placedParts, qint64 sizeBytes, const QDateTime &modifiedAt) {
        VellumixFile placed = entryAt(placedParts, placedParts != origin);
        placed.sizeBytes = sizeBytes;
        placed.modifiedAt = modifiedAt;
        journal({placed, VellumixFile::changeKey(sizeBytes, modifiedAt), hash, false});
    };
    const auto complete = [plan, expected = remote.sizeBytes, writeDown] { return plan.complete(expected, writeDown); };
    const DownloadPlan::Completion completion = co_await runOffThread(complete);
    if (!completion.placed) {
        received.skipped = DownloadPlan::sentence(completion.refusal, cloudPath, completion.receivedBytes, remote.sizeBytes);
        co_return received;
    }
    received.conflictCopy = completion.conflictCopy;
    received.entry = entryAt(completion.placedParts, completion.conflictCopy);
    run.writtenTargets.insert(received.entry.localPath);

    const auto readBack = [target = received.entry.localPath] { return readDownloaded(target); };
    const DownloadedStatus status = co_await runOffThread(readBack);
    received.entry.sizeBytes = status.sizeBytes;
    received.entry.modifiedAt = status.modifiedAt;
    received.changeKey = VellumixFile::changeKey(status.sizeBytes, status.modifiedAt);
    co_return received;
}

// The cloud versions kept beside local files in this folder are new local files: sent before the run
// moves on, so that the other devices see both versions after this one run.
QCoro::Task<> VellumixFileStore::uploadConflictCopies(RunContext &run, const VellumixSyncRoot &root)
{
    if (run.conflictCopiesToSend.isEmpty())
        co_return;
    const QList<VellumixFile> copies = std::exchange(run.conflictCopiesToSend, {});
    const QString prefix = cleanCloudPrefix(root.cloudPrefix);
    m_progress.addFiles(copies.size());
    const StepList steps{
        copies.size(),
        [&](qsizetype i) -> const QString & { return copies[i].relativePath; },
        [&](qsizetype i) { return qMax<qint64>(0, copies[i].sizeBytes); },
        [](qsizetype) -> std::optional<StepOutcome> { return std::nullopt; },
        [&](qsizetype i) { return localStep(run, copies[i], root.localPath, prefix); },
    };
    co_await runSteps(run, steps);
}
