#include "sync/file_upload.h"

#include "platform/local_file_status.h"
#include "sync/cloud_change_rule.h"
#include "sync/index_writer.h"
#include "sync/local_scanner.h"
#include "sync/step_context.h"
#include "sync/sync_progress.h"
#include "utils/file_system_path.h"
#include "utils/off_thread.h"

#include <filesystem>

namespace {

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

} // namespace

QCoro::Task<StepOutcome> FileUpload::send(const StepContext &context, VellumixFile scanned, LocalFacts facts,
                                          std::optional<QString> knownHash)
{
    StepOutcome outcome;
    outcome.local = true;
    outcome.changeKey = facts.changeKey;
    VellumixFile entry = scanned;
    entry.isOnlineOnly = false;
    std::optional<QString> sentHash;
    {
        const SyncProgress::Transfer transfer(context.progress, SyncProgress::Phase::Uploading, scanned.name,
                                             scanned.sizeBytes);
        const CloudTransferProgress onProgress = transfer.callback();
        const QString mimeType = scanned.mimeType.value_or(QStringLiteral("application/octet-stream"));
        const VellumixCloudUploadResult uploaded =
            co_await context.cloud.uploadFile(facts.id, scanned.localPath, scanned.name, mimeType,
                                              scanned.relativePath, onProgress, context.cancellation);
        outcome.uploaded = true;
        outcome.movedBytes = transfer.moved();
        sentHash = uploaded.sentHash;
        if (uploaded.listed)
            outcome.cloudRecord = CloudChangeRule::recordOf(*uploaded.listed);
        entry.cloudFileId = uploaded.fileId;
        entry.cloudSizeBytes = uploaded.sizeBytes;
        entry.cloudUpdatedAt = uploaded.uploadedAt;
    }
    outcome.entry = std::move(entry);

    const auto check = [scanned] { return unchangedSinceScan(scanned); };
    if (!co_await runOffThread(check)) {
        outcome.changedWhileSent = true;
        context.writer.writeDown({outcome.entry, outcome.changeKey, std::nullopt, true});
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
            const auto hashFile = [path = scanned.localPath] { return LocalScanner::hashFile(path); };
            outcome.hash = co_await runOffThread(hashFile);
        } catch (...) {
            outcome.failureAfterwards = std::current_exception();
        }
    }
    // The cloud holds it now: should this program end before the index is saved, the next run must not
    // take the file for a new one.
    context.writer.writeDown({outcome.entry, outcome.changeKey, outcome.hash, false});
    co_return outcome;
}
