#include "services/vellumix_file_store.h"

#include "platform/local_file_status.h"
#include "platform/preferences_store.h"
#include "services/cloud_file_client.h"
#include "services/download_plan.h"
#include "services/local_scanner.h"
#include "services/vellumix_sync_exception.h"
#include "utils/cloud_path.h"
#include "utils/json_text_form.h"
#include "utils/local_file_exception.h"
#include "utils/mime_types.h"
#include "utils/off_thread.h"

#include <QDir>
#include <QFileInfo>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <filesystem>

namespace {

constexpr int progressIntervalMs = 100;

std::optional<boost::json::value> parseStored(const std::optional<QString> &text, bool &failed)
{
    failed = false;
    if (!text || text->isEmpty())
        return std::nullopt;
    const QByteArray utf8 = text->toUtf8();
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(std::string_view(utf8.constData(), size_t(utf8.size())), ec);
    if (ec) {
        failed = true;
        return std::nullopt;
    }
    return value;
}

// Reads one stored text map; valid JSON of another kind keeps `map` as it is, damaged text empties it.
void loadMap(const std::optional<QString> &text, OrderedTextMap &map)
{
    bool failed = false;
    const auto value = parseStored(text, failed);
    if (failed) {
        map.clear();
        return;
    }
    if (!value || !value->is_object())
        return;
    map.clear();
    for (const auto &member : value->get_object()) {
        const QString key = QString::fromUtf8(member.key().data(), qsizetype(member.key().size()));
        map.insert(key, JsonTextForm::text(&member.value()).value_or(QStringLiteral("null")));
    }
}

QString serializeMap(const OrderedTextMap &map)
{
    boost::json::object object;
    object.reserve(size_t(map.size()));
    for (const auto &[key, value] : map.entries()) {
        const QByteArray utf8 = key.toUtf8();
        object[std::string_view(utf8.constData(), size_t(utf8.size()))] = JsonTextForm::toJson(value);
    }
    return QString::fromStdString(boost::json::serialize(object));
}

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
#ifdef Q_OS_WIN
    const std::filesystem::path path(scanned.localPath.toStdWString());
#else
    const std::filesystem::path path(QFile::encodeName(scanned.localPath).toStdString());
#endif
    std::optional<LocalFileStatus> status;
    try {
        status = LocalFileStatus::read(path);
    } catch (const std::filesystem::filesystem_error &) {
        return false;
    }
    return status && status->isRegularFile && status->sizeBytes == scanned.sizeBytes
        && status->modifiedMsecs == scanned.modifiedAt.toMSecsSinceEpoch();
}

// One message that names every skipped cloud file once.
std::optional<QString> noticeOf(const QStringList &sentences)
{
    if (sentences.isEmpty())
        return std::nullopt;
    if (sentences.size() == 1)
        return sentences.front();
    return QStringLiteral("%1 Cloud-Dateien wurden übersprungen. %2").arg(sentences.size()).arg(sentences.join(u' '));
}

} // namespace

struct VellumixFileStore::RunContext {
    VellumixSyncResult result;
    QHash<QString, RemoteCloudFile> cloudByPath;
    QHash<QString, RemoteCloudFile> cloudById;
    QHash<QString, VellumixFile> indexByPath;
    QList<RemoteCloudFile> remote;
    QSet<QString> allPrefixes;
    QSet<QString> keptPaths;
    // Targets this run downloaded to: a later listing entry with the same path may replace them.
    QSet<QString> writtenTargets;
    QStringList skipped;

    void skip(const QString &sentence)
    {
        if (!sentence.isEmpty() && !skipped.contains(sentence))
            skipped.append(sentence);
    }
};

VellumixFileStore::VellumixFileStore(PreferencesStore &preferences, CloudFileClient &cloud, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_cloud(cloud)
{
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, &VellumixFileStore::emitProgress);
}

// ---- Index ---------------------------------------------------------------------------------------------

QCoro::Task<> VellumixFileStore::load()
{
    if (m_isLoaded)
        co_return;
    co_await m_preferences.open();

    bool failed = false;
    const auto files = parseStored(m_preferences.readText(filesKey), failed);
    if (failed) {
        m_files.clear();
    } else if (files && files->is_array()) {
        m_files.clear();
        for (const auto &element : files->get_array())
            if (element.is_object())
                m_files.append(VellumixFile::fromJson(element.get_object()));
    }
    m_needsSort = false;
    m_pathIndexValid = false;
    loadMap(m_preferences.readText(localStateKey), m_localState);
    loadMap(m_preferences.readText(localHashStateKey), m_localHashState);
    // The first save writes whatever differs from the stored texts, damaged ones included.
    m_filesDirty = m_localStateDirty = m_localHashStateDirty = true;

    m_isLoaded = true;
    Q_EMIT changed();
}

QCoro::Task<> VellumixFileStore::save()
{
    co_await m_preferences.open();
    // Only what changed since the last save is serialised, and a text equal to the stored one is not
    // written again: each write rewrites the whole preferences file, which for a large index costs more than
    // a run that changed nothing.
    if (m_filesDirty) {
        boost::json::array array;
        const auto &entries = files();
        array.reserve(size_t(entries.size()));
        for (const auto &entry : entries)
            array.push_back(entry.toJson());
        const QString text = QString::fromStdString(boost::json::serialize(array));
        m_filesDirty = false;
        if (m_preferences.readText(filesKey) != text)
            co_await m_preferences.writeText(filesKey, text);
    }
    if (m_localStateDirty) {
        const QString text = serializeMap(m_localState);
        m_localStateDirty = false;
        if (m_preferences.readText(localStateKey) != text)
            co_await m_preferences.writeText(localStateKey, text);
    }
    if (m_localHashStateDirty) {
        const QString text = serializeMap(m_localHashState);
        m_localHashStateDirty = false;
        if (m_preferences.readText(localHashStateKey) != text)
            co_await m_preferences.writeText(localHashStateKey, text);
    }
    co_await m_preferences.retryFailedWrite();
}

const QList<VellumixFile> &VellumixFileStore::files() const
{
    if (m_needsSort) {
        const auto byPath = [](const VellumixFile &a, const VellumixFile &b) { return a.relativePath < b.relativePath; };
        if (!std::is_sorted(m_files.cbegin(), m_files.cend(), byPath)) {
            std::stable_sort(m_files.begin(), m_files.end(), byPath);
            m_pathIndexValid = false;
            m_filesDirty = true;
        }
        m_needsSort = false;
    }
    return m_files;
}

void VellumixFileStore::ensurePathIndex() const
{
    if (m_pathIndexValid)
        return;
    m_pathIndex.clear();
    for (qsizetype i = 0; i < m_files.size(); ++i)
        m_pathIndex.insert(m_files[i].relativePath, i); // replaced below by the first position
    for (qsizetype i = m_files.size() - 1; i >= 0; --i)
        m_pathIndex[m_files[i].relativePath] = i;
    m_pathIndexValid = true;
}

void VellumixFileStore::upsert(VellumixFile entry)
{
    // The path index always points at the first entry with a path, in the current (maybe unsorted) order.
    // Sorting later keeps the relative order of equal paths, so "first" means the same either way.
    ensurePathIndex();
    const auto it = m_pathIndex.constFind(entry.relativePath);
    if (it != m_pathIndex.constEnd()) {
        if (!(m_files[*it] == entry))
            m_filesDirty = true;
        // Replaced even when equal: a scanned time in UTC compares with the next scan's without a time-zone
        // lookup, a stored one in local time does not.
        m_files[*it] = std::move(entry);
    } else {
        m_pathIndex.insert(entry.relativePath, m_files.size());
        m_files.append(std::move(entry));
        m_filesDirty = true;
    }
    m_needsSort = true;
}

void VellumixFileStore::removeFilesOutside(const QSet<QString> &keptPaths)
{
    if (m_files.removeIf([&](const VellumixFile &entry) { return !keptPaths.contains(entry.relativePath); }) > 0) {
        m_pathIndexValid = false;
        m_filesDirty = true;
    }
    m_localStateDirty |= m_localState.retainOnly(keptPaths);
    m_localHashStateDirty |= m_localHashState.retainOnly(keptPaths);
}

// ---- Scan, hashing and path rules ----------------------------------------------------------------------

QCoro::Task<QList<VellumixFile>> VellumixFileStore::scanLocalFiles(QString directory, QString cleanedPrefix)
{
    const auto job = [directory, cleanedPrefix] {
        return LocalScanner::toEntries(LocalScanner::walk(directory), cleanedPrefix);
    };
    return runOffThread(job);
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
    const QList<boost::json::object> listing = co_await m_cloud.listCloudFiles();
    QList<RemoteCloudFile> remote;
    remote.reserve(listing.size());
    for (const auto &object : listing) {
        RemoteCloudFile file = RemoteCloudFile::fromJson(object);
        if (file.id.isEmpty() || file.relativePath.isEmpty())
            continue;
        remote.append(std::move(file));
    }
    co_return remote;
}

QCoro::Task<VellumixSyncResult> VellumixFileStore::synchronizeDirectories(QList<VellumixSyncRoot> roots)
{
    try {
        VellumixSyncResult result = co_await runSynchronization(std::move(roots));
        resetProgress();
        Q_EMIT changed();
        co_return result;
    } catch (...) {
        resetProgress();
        notifyProgress();
        throw;
    }
}

QCoro::Task<VellumixSyncResult> VellumixFileStore::runSynchronization(QList<VellumixSyncRoot> roots)
{
    co_await load();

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

    RunContext run;
    setProgress(phaseListing);
    // The first folder's walk needs nothing from the listing, so it runs while the request is in flight.
    // Later folders are walked in turn: the transfers of the folders before them may change them.
    QCoro::Task<QList<VellumixFile>> firstScan =
        scanLocalFiles(kept.front().localPath, cleanCloudPrefix(kept.front().cloudPrefix));
    run.remote = co_await loadRemoteIndex();

    for (const auto &file : std::as_const(run.remote)) {
        run.cloudById.insert(file.id, file);
        const auto chosen = run.cloudByPath.constFind(file.relativePath);
        if (chosen == run.cloudByPath.constEnd() || preferRemote(file, *chosen))
            run.cloudByPath.insert(file.relativePath, file);
    }
    for (const auto &entry : files()) {
        const QString path = entry.relativePath.trimmed();
        if (!path.isEmpty())
            run.indexByPath.insert(path, entry);
    }
    run.result.cloudFiles = run.remote.size();
    for (const auto &root : kept) {
        const QString prefix = cleanCloudPrefix(root.cloudPrefix);
        if (!prefix.isEmpty())
            run.allPrefixes.insert(prefix);
    }

    for (qsizetype i = 0; i < kept.size(); ++i) {
        const VellumixSyncRoot &root = kept[i];
        const QString prefix = cleanCloudPrefix(root.cloudPrefix);
        setProgress(phaseScanning);
        QList<VellumixFile> scanned;
        if (i == 0)
            scanned = co_await std::move(firstScan);
        else
            scanned = co_await scanLocalFiles(root.localPath, prefix);

        QSet<QString> localPaths;
        localPaths.reserve(scanned.size());
        for (const auto &entry : scanned)
            localPaths.insert(entry.relativePath);
        run.keptPaths.unite(localPaths);

        // The downloads of this root, known before any transfer so the screen can show how much is left.
        QList<std::pair<RemoteCloudFile, QStringList>> downloads;
        for (const auto &remote : std::as_const(run.remote)) {
            if (!remoteBelongsToRoot(remote.relativePath, prefix, run.allPrefixes))
                continue;
            run.keptPaths.insert(remote.relativePath);
            if (localPaths.contains(remote.relativePath))
                continue;
            const QStringList parts = safeRelativeParts(localRelativePathForRoot(remote.relativePath, prefix));
            if (!parts.isEmpty())
                downloads.append({remote, parts});
        }
        m_filesTotal += scanned.size() + downloads.size();
        notifyProgress();

        for (const auto &entry : scanned) {
            co_await localStep(run, entry);
            ++run.result.localFiles;
            ++m_filesDone;
            notifyProgress();
        }
        for (const auto &[remote, parts] : std::as_const(downloads)) {
            co_await downloadStep(run, remote, root.localPath, prefix, parts);
            ++m_filesDone;
            notifyProgress();
        }
    }

    removeFilesOutside(run.keptPaths);
    co_await save();
    m_lastRunNotice = noticeOf(run.skipped);
    co_return run.result;
}

QCoro::Task<> VellumixFileStore::localStep(RunContext &run, const VellumixFile &f)
{
    const QString &p = f.relativePath;
    const QString key = f.changeKey();
    const std::optional<QString> previousKey = m_localState.value(p);

    const auto storedIt = run.indexByPath.constFind(p);
    const VellumixFile *stored = storedIt != run.indexByPath.constEnd() ? &*storedIt : nullptr;
    std::optional<QString> id;
    if (stored && stored->cloudFileId)
        id = stored->cloudFileId->trimmed();

    std::optional<RemoteCloudFile> cloud;
    if (const auto it = run.cloudByPath.constFind(p); it != run.cloudByPath.constEnd())
        cloud = *it;
    else if (id && !id->isEmpty())
        if (const auto byId = run.cloudById.constFind(*id); byId != run.cloudById.constEnd())
            cloud = *byId;
    if (cloud && !cloud->id.trimmed().isEmpty())
        id = cloud->id.trimmed();

    const std::optional<QString> previousHash = m_localHashState.value(p);
    std::optional<QString> newHash = previousHash;
    bool changed = key != previousKey;
    if (changed && previousHash && !previousHash->isEmpty()) {
        setProgress(phaseScanning, f.name, 0, f.sizeBytes);
        newHash = co_await contentHash(f.localPath);
        if (newHash == previousHash)
            changed = false;
    }
    const bool upload = !id || id->isEmpty() || changed;

    VellumixFile entry = f;
    entry.isOnlineOnly = false;
    if (upload) {
        setProgress(phaseUploading, f.name, 0, f.sizeBytes);
        const CloudTransferProgress onProgress = [this](qint64 done, qint64 total) { setBytes(done, total); };
        const QString mimeType = f.mimeType.value_or(QStringLiteral("application/octet-stream"));
        const VellumixCloudUploadResult uploaded =
            co_await m_cloud.uploadFile(id, f.localPath, f.name, mimeType, p, onProgress);
        ++run.result.uploaded;
        entry.cloudFileId = uploaded.fileId;
        entry.cloudSizeBytes = uploaded.sizeBytes;
        entry.cloudUpdatedAt = uploaded.uploadedAt;
    } else {
        entry.cloudFileId = id;
        if (cloud && cloud->sizeBytes > 0)
            entry.cloudSizeBytes = cloud->sizeBytes;
        else if (stored)
            entry.cloudSizeBytes = stored->cloudSizeBytes;
        else
            entry.cloudSizeBytes = f.sizeBytes;
        if (cloud && cloud->updatedAt)
            entry.cloudUpdatedAt = cloud->updatedAt;
        else if (stored && stored->cloudUpdatedAt)
            entry.cloudUpdatedAt = stored->cloudUpdatedAt;
        else
            entry.cloudUpdatedAt.reset();
    }
    upsert(std::move(entry));
    m_localStateDirty |= m_localState.insert(p, key);

    if (newHash && !newHash->isEmpty()) {
        m_localHashStateDirty |= m_localHashState.insert(p, *newHash);
    } else if (upload) {
        setProgress(phaseUploading, f.name, 0, f.sizeBytes);
        const QString hash = co_await contentHash(f.localPath);
        m_localHashStateDirty |= m_localHashState.insert(p, hash);
    } else {
        m_localHashStateDirty |= m_localHashState.remove(p);
    }

    if (upload) {
        // Changed while it was sent: neither key nor hash may vouch for the cloud copy, so the next run
        // sends the file again.
        const auto check = [scanned = f] { return unchangedSinceScan(scanned); };
        if (!co_await runOffThread(check)) {
            m_localStateDirty |= m_localState.remove(p);
            m_localHashStateDirty |= m_localHashState.remove(p);
        }
    }
}

QCoro::Task<> VellumixFileStore::downloadStep(RunContext &run, const RemoteCloudFile &r, const QString &rootPath,
                                              const QString &prefix, const QStringList &parts)
{
    const QString &q = r.relativePath;
    setProgress(phaseDownloading, parts.last(), 0, r.sizeBytes);
    // The watcher must not take this run's own writes for the user's.
    Q_EMIT localFileWriting(DownloadPlan::targetOf(rootPath, parts));
    const bool canonical = joinCloudPath(prefix, parts.join(u'/')) == q;
    const bool writtenByThisRun = run.writtenTargets.contains(DownloadPlan::targetOf(rootPath, parts));
    const auto prepare = [rootPath, parts, canonical, writtenByThisRun] {
        return DownloadPlan::prepare(rootPath, parts, canonical, writtenByThisRun);
    };
    const DownloadPlan plan = co_await runOffThread(prepare);
    if (plan.refusal != DownloadPlan::Refusal::None) {
        run.skip(DownloadPlan::sentence(plan.refusal, q));
        co_return;
    }
    const QString &target = plan.target;

    const CloudTransferProgress onProgress = [this](qint64 done, qint64 total) { setBytes(done, total); };
    std::exception_ptr failure;
    try {
        co_await m_cloud.downloadFile(r.id, plan.temporary, onProgress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const auto discard = [plan] { plan.discard(); return true; };
        co_await runOffThread(discard);
        std::rethrow_exception(failure);
    }

    // Complete only at the listed size; a listing without a size leaves the transfer's own length check.
    const auto complete = [plan, expected = r.sizeBytes] { return plan.complete(expected); };
    const DownloadPlan::Completion completion = co_await runOffThread(complete);
    if (!completion.placed) {
        run.skip(DownloadPlan::sentence(completion.refusal, q, completion.receivedBytes, r.sizeBytes));
        co_return;
    }
    run.writtenTargets.insert(target);

    const auto readBack = [target] { return readDownloaded(target); };
    const DownloadedStatus status = co_await runOffThread(readBack);
    VellumixFile entry;
    entry.id = stableId(q);
    entry.name = QFileInfo(target).fileName();
    entry.relativePath = q;
    entry.localPath = target;
    entry.sizeBytes = status.sizeBytes;
    entry.modifiedAt = status.modifiedAt;
    entry.mimeType = MimeTypes::forPath(target);
    if (!entry.mimeType)
        entry.mimeType = r.mimeType.value_or(QStringLiteral("application/octet-stream"));
    entry.cloudFileId = r.id;
    entry.cloudSizeBytes = r.sizeBytes;
    entry.cloudUpdatedAt = r.updatedAt;
    entry.isOnlineOnly = false;
    upsert(std::move(entry));
    m_localStateDirty |= m_localState.insert(q, VellumixFile::changeKey(status.sizeBytes, status.modifiedAt));
    ++run.result.downloaded;

    // Hashed after the entry and its key are in place: a file that cannot be read now keeps them.
    const QString hash = co_await contentHash(target);
    m_localHashStateDirty |= m_localHashState.insert(q, hash);
}

// ---- Progress ------------------------------------------------------------------------------------------

void VellumixFileStore::setProgress(const QString &phase, const QString &fileName, qint64 bytesDone, qint64 bytesTotal)
{
    if (m_phase == phaseIdle) {
        m_filesDone = 0;
        m_filesTotal = 0;
    }
    m_phase = phase;
    m_currentFileName = fileName;
    m_currentBytesDone = bytesDone;
    m_currentBytesTotal = bytesTotal;
    notifyProgress();
}

void VellumixFileStore::setBytes(qint64 done, qint64 total)
{
    m_currentBytesDone = done;
    if (total >= 0)
        m_currentBytesTotal = total;
    notifyProgress();
}

void VellumixFileStore::resetProgress()
{
    m_phase = phaseIdle;
    m_filesDone = 0;
    m_filesTotal = 0;
    m_currentFileName.clear();
    m_currentBytesDone = 0;
    m_currentBytesTotal = 0;
    m_progressTimer.stop();
}

void VellumixFileStore::notifyProgress()
{
    if (!m_lastProgressNotice.isValid() || m_lastProgressNotice.elapsed() >= progressIntervalMs) {
        emitProgress();
        return;
    }
    // Too soon: one trailing notice carries whatever the state is by then.
    if (!m_progressTimer.isActive())
        m_progressTimer.start(int(progressIntervalMs - m_lastProgressNotice.elapsed()));
}

void VellumixFileStore::emitProgress()
{
    m_progressTimer.stop();
    m_lastProgressNotice.start();
    Q_EMIT changed();
}
