#include "sync/file_download.h"

#include "platform/local_file_status.h"
#include "services/cloud_transfer_exception.h"
#include "sync/cloud_change_rule.h"
#include "sync/cloud_path.h"
#include "sync/index_writer.h"
#include "sync/step_context.h"
#include "sync/sync_progress.h"
#include "utils/local_file_exception.h"
#include "utils/mime_types.h"
#include "utils/off_thread.h"

#include <QFileInfo>

namespace {

struct PlacedStatus {
    qint64 sizeBytes = 0;
    QDateTime modifiedAt;
};

PlacedStatus readPlaced(const QString &target)
{
    const QFileInfo info(target);
    if (!info.exists())
        throw LocalFileException(LocalFileException::Operation::ReadFile, target, QStringLiteral("missing after download"),
                                 LocalFileException::Reason::NotFound);
    return {info.size(), info.lastModified()};
}

// The index entry of a download placed at `placedParts` below `rootPath`: the cloud copy's, or a new local
// file's when it went beside the local file under a name of its own.
VellumixFile placedEntry(const RemoteCloudFile &remote, const QString &prefix, const QString &rootPath,
                         const QStringList &placedParts, bool conflictCopy)
{
    VellumixFile entry;
    const QString target = DownloadPlan::targetOf(rootPath, placedParts);
    entry.relativePath = conflictCopy ? CloudPath::joinCloudPath(prefix, placedParts.join(u'/')) : remote.relativePath;
    entry.id = VellumixFile::stableId(entry.relativePath);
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
}

} // namespace

StepOutcome FileDownload::Received::downloaded(std::optional<QString> cloudRecord) &&
{
    StepOutcome outcome;
    outcome.entry = std::move(entry);
    outcome.changeKey = std::move(changeKey);
    outcome.hash = std::move(hash);
    outcome.movedBytes = movedBytes;
    outcome.downloaded = true;
    outcome.cloudRecord = std::move(cloudRecord);
    return outcome;
}

FileDownload::FileDownload(const StepContext &context) : m_context(context) {}

QCoro::Task<StepOutcome> FileDownload::fetch(RemoteCloudFile remote, QString rootPath, QString prefix,
                                             QStringList parts)
{
    const QString target = DownloadPlan::targetOf(rootPath, parts);
    // Before anything touches the disk: preparing makes the folders on the way, and the watcher's events for
    // them may be handled before the download itself begins.
    if (m_context.aboutToWrite)
        m_context.aboutToWrite(target);
    const bool canonical = CloudPath::joinCloudPath(prefix, parts.join(u'/')) == remote.relativePath;
    const bool writtenByThisRun = m_writtenTargets.contains(target);
    const auto prepare = [rootPath, parts, canonical, writtenByThisRun] {
        return DownloadPlan::prepare(rootPath, parts, canonical, writtenByThisRun);
    };
    const QString cloudPath = remote.relativePath;
    std::optional<QString> record = CloudChangeRule::recordOf(remote);
    Received received = co_await receive(co_await runOffThread(prepare), std::move(remote), prefix);
    if (received.skipped)
        co_return StepOutcome::skippedAt(cloudPath, std::move(*received.skipped));
    co_return std::move(received).downloaded(std::move(record));
}

QCoro::Task<FileDownload::Received> FileDownload::replace(VellumixFile scanned, RemoteCloudFile remote,
                                                          QString rootPath, QString prefix)
{
    const QStringList parts = CloudPath::localParts(scanned.relativePath, prefix);
    const LocalFileStatus asScanned{true, scanned.sizeBytes, scanned.modifiedAt.toMSecsSinceEpoch()};
    const auto prepare = [rootPath, parts, asScanned] {
        return DownloadPlan::prepareReplacement(rootPath, parts, asScanned);
    };
    co_return co_await receive(co_await runOffThread(prepare), std::move(remote), std::move(prefix));
}

QCoro::Task<FileDownload::Received> FileDownload::keepBeside(VellumixFile scanned, RemoteCloudFile remote,
                                                             QString rootPath, QString prefix,
                                                             std::function<bool(const QString &)> cloudHas)
{
    const QStringList parts = CloudPath::localParts(scanned.relativePath, prefix);
    // A name the cloud already uses in that folder would send this copy over another device's file.
    const QString folderPath = parts.size() > 1 ? parts.mid(0, parts.size() - 1).join(u'/') + u'/' : QString();
    const auto nameTaken = [cloudHas, prefix, folderPath](const QString &name) {
        return cloudHas(CloudPath::joinCloudPath(prefix, folderPath + name));
    };
    const QDateTime now = QDateTime::currentDateTime();
    const auto prepare = [rootPath, parts, now, nameTaken] {
        return DownloadPlan::prepareConflictCopy(rootPath, parts, now, nameTaken);
    };
    co_return co_await receive(co_await runOffThread(prepare), std::move(remote), std::move(prefix));
}

QCoro::Task<FileDownload::Received> FileDownload::receive(DownloadPlan plan, RemoteCloudFile remote, QString prefix)
{
    Received received;
    if (plan.refusal != DownloadPlan::Refusal::None) {
        received.skipped = DownloadPlan::sentence(plan.refusal, remote.relativePath, 0, 0, plan.refusedName);
        co_return received;
    }
    co_await transfer(plan, remote, received);

    // Complete only at the listed size; a listing without a size leaves the transfer's own length check.
    // Written down before it takes its place (the move keeps its size and time): a program ended right
    // after the move still has it on record.
    IndexWriter &writer = m_context.writer;
    const auto writeDown = [&writer, remote, prefix, rootPath = plan.rootPath, origin = plan.parts,
                            hash = received.hash](const QStringList &placedParts, qint64 sizeBytes,
                                                  const QDateTime &modifiedAt) {
        VellumixFile placed = placedEntry(remote, prefix, rootPath, placedParts, placedParts != origin);
        placed.sizeBytes = sizeBytes;
        placed.modifiedAt = modifiedAt;
        writer.writeDown({placed, VellumixFile::changeKey(sizeBytes, modifiedAt), hash, false});
    };
    const auto complete = [plan, expected = remote.sizeBytes, writeDown] { return plan.complete(expected, writeDown); };
    const DownloadPlan::Completion completion = co_await runOffThread(complete);
    if (!completion.placed) {
        received.skipped = DownloadPlan::sentence(completion.refusal, remote.relativePath, completion.receivedBytes,
                                                  remote.sizeBytes, completion.refusedName);
        co_return received;
    }
    received.conflictCopy = completion.conflictCopy;
    received.entry = placedEntry(remote, prefix, plan.rootPath, completion.placedParts, completion.conflictCopy);
    m_writtenTargets.insert(received.entry.localPath);

    const auto readBack = [target = received.entry.localPath] { return readPlaced(target); };
    const PlacedStatus status = co_await runOffThread(readBack);
    received.entry.sizeBytes = status.sizeBytes;
    received.entry.modifiedAt = status.modifiedAt;
    received.changeKey = VellumixFile::changeKey(status.sizeBytes, status.modifiedAt);
    co_return received;
}

// The bytes into the plan's hidden file; on any failure that file goes, and the failure names the target,
// which is the name the user knows the file by.
QCoro::Task<> FileDownload::transfer(const DownloadPlan &plan, const RemoteCloudFile &remote, Received &received)
{
    if (m_context.aboutToWrite)
        m_context.aboutToWrite(plan.target);
    std::exception_ptr failure;
    try {
        const SyncProgress::Transfer transfer(m_context.progress, SyncProgress::Phase::Downloading, plan.parts.last(),
                                             remote.sizeBytes);
        const CloudTransferProgress onProgress = transfer.callback();
        // The hash is taken while the bytes arrive: the file is not read again.
        const CloudCopy copy{remote.sizeBytes, remote.updatedAt};
        received.hash =
            co_await m_context.cloud.downloadFile(remote.id, plan.temporary, onProgress, m_context.cancellation, copy);
        received.movedBytes = transfer.moved();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    const auto discard = [plan] { plan.discard(); return true; };
    co_await runOffThread(discard);
    try {
        std::rethrow_exception(failure);
    } catch (const CloudTransferException &cut) {
        throw CloudTransferException(cut.direction(), plan.target, cut);
    } catch (const LocalFileException &local) {
        throw LocalFileException(local.operation(), plan.target, QString::fromUtf8(local.what()), local.reason());
    }
}
