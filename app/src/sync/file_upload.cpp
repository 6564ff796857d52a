#include "sync/file_upload.h"

#include "platform/local_file_status.h"
#include "services/upload_source_changed_exception.h"
#include "services/vellumix_sync_exception.h"
#include "sync/cloud_change_rule.h"
#include "sync/index_writer.h"
#include "sync/local_scanner.h"
#include "sync/step_context.h"
#include "sync/sync_progress.h"
#include "utils/file_system_path.h"
#include "utils/off_thread.h"

#include <QDir>

#include <filesystem>

namespace {

// A file that keeps changing is not sent more often than this in one run.
constexpr int mostTries = 3;

std::optional<LocalFileStatus> statusNow(const QString &path)
{
    try {
        return LocalFileStatus::read(toFileSystemPath(path));
    } catch (const std::filesystem::filesystem_error &) {
        return std::nullopt;
    }
}

// Whether the file still has the size and time that `scanned` holds; a file that changed while it was sent
// may have reached the cloud half old, half new.
bool unchangedSince(const VellumixFile &scanned)
{
    const std::optional<LocalFileStatus> status = statusNow(scanned.localPath);
    return status && status->isRegularFile && status->sizeBytes == scanned.sizeBytes
        && status->modifiedMsecs == scanned.modifiedAt.toMSecsSinceEpoch();
}

QString readable(const VellumixFile &file)
{
    return QDir::toNativeSeparators(file.relativePath);
}

} // namespace

QCoro::Task<StepOutcome> FileUpload::send(const StepContext &context, VellumixFile scanned, LocalFacts facts,
                                          std::optional<QString> knownHash)
{
    for (int attempt = 1;; ++attempt) {
        Tried tried = co_await sendOnce(context, scanned, facts, knownHash);
        if (tried.sent == Sent::Whole)
            co_return co_await settle(context, std::move(tried), scanned, std::move(knownHash));
        if (attempt == mostTries)
            co_return giveUp(context, std::move(tried), scanned);
        // Once more with the file as it is now; the cloud file, where this upload made one, is the one to
        // replace.
        const auto look = [path = scanned.localPath] { return statusNow(path); };
        const std::optional<LocalFileStatus> status = co_await runOffThread(look);
        if (!status || !status->isRegularFile)
            co_return giveUp(context, std::move(tried), scanned);
        scanned.sizeBytes = status->sizeBytes;
        scanned.modifiedAt = QDateTime::fromMSecsSinceEpoch(status->modifiedMsecs);
        facts.changeKey = scanned.changeKey();
        if (tried.outcome.entry.cloudFileId)
            facts.id = tried.outcome.entry.cloudFileId;
        knownHash.reset();
    }
}

QCoro::Task<FileUpload::Tried> FileUpload::sendOnce(const StepContext &context, const VellumixFile &scanned,
                                                   const LocalFacts &facts, const std::optional<QString> &knownHash)
{
    Tried tried;
    StepOutcome &outcome = tried.outcome;
    outcome.local = true;
    outcome.changeKey = facts.changeKey;
    VellumixFile entry = scanned;
    entry.isOnlineOnly = false;
    bool mixed = false;
    {
        const SyncProgress::Transfer transfer(context.progress, SyncProgress::Phase::Uploading, scanned.name,
                                             scanned.sizeBytes);
        const CloudTransferProgress onProgress = transfer.callback();
        const QString mimeType = scanned.mimeType.value_or(QStringLiteral("application/octet-stream"));
        VellumixCloudUploadResult uploaded;
        try {
            uploaded = co_await context.cloud.uploadFile(facts.id, scanned.localPath, scanned.name, mimeType,
                                                         scanned.relativePath, onProgress, context.cancellation);
        } catch (const UploadSourceChangedException &) {
            tried.sent = Sent::Withheld;
        }
        outcome.movedBytes = transfer.moved();
        if (tried.sent == Sent::Withheld)
            co_return tried;
        outcome.uploaded = true;
        tried.sentHash = uploaded.sentHash;
        mixed = uploaded.mixed;
        if (uploaded.listed)
            outcome.cloudRecord = CloudChangeRule::recordOf(*uploaded.listed);
        entry.cloudFileId = uploaded.fileId;
        entry.cloudSizeBytes = uploaded.sizeBytes;
        entry.cloudUpdatedAt = uploaded.uploadedAt;
    }
    outcome.entry = std::move(entry);
    // The bytes sent must be the bytes the run decided on: the same size and time, and, where both hashes
    // are known, the same content.
    const auto check = [scanned] { return unchangedSince(scanned); };
    const bool sameHash = !knownHash || knownHash->isEmpty() || !tried.sentHash || *knownHash == *tried.sentHash;
    if (mixed)
        tried.sent = Sent::Torn;
    else
        tried.sent = sameHash && co_await runOffThread(check) ? Sent::Whole : Sent::Superseded;
    co_return tried;
}

QCoro::Task<StepOutcome> FileUpload::settle(const StepContext &context, Tried tried, const VellumixFile &scanned,
                                            std::optional<QString> knownHash)
{
    StepOutcome outcome = std::move(tried.outcome);
    if (knownHash && !knownHash->isEmpty()) {
        outcome.hash = std::move(knownHash);
    } else if (tried.sentHash) {
        // The bytes sent are the file's: it did not change while they were read.
        outcome.hash = std::move(tried.sentHash);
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

StepOutcome FileUpload::giveUp(const StepContext &context, Tried tried, const VellumixFile &scanned)
{
    const QString sentence =
        QStringLiteral("Die lokale Datei „%1“ wurde während des Hochladens mehrmals geändert; in der Cloud liegt eine "
                       "frühere Fassung. Sie wird beim nächsten Lauf hochgeladen.")
            .arg(readable(scanned));
    if (tried.sent == Sent::Withheld) {
        // Nothing of it reached the cloud: the index keeps what it had, and the next run sends the file.
        StepOutcome outcome = StepOutcome::skippedAt(scanned.relativePath, sentence);
        outcome.skippedSide = SkipNotice::Side::Local;
        outcome.movedBytes = tried.outcome.movedBytes;
        return outcome;
    }
    // Neither the change key nor a hash vouches for the cloud copy: the next run sends the file again.
    StepOutcome outcome = std::move(tried.outcome);
    outcome.changedWhileSent = true;
    context.writer.writeDown({outcome.entry, outcome.changeKey, std::nullopt, true});
    if (tried.sent == Sent::Superseded) {
        outcome.note = sentence;
        return outcome;
    }
    // A mix of two versions: this run does not end as if all were well.
    outcome.failureAfterwards = std::make_exception_ptr(VellumixSyncException(
        QStringLiteral("Die lokale Datei „%1“ wurde während des Hochladens geändert; die Cloud-Kopie ist "
                       "unvollständig. Sie wird beim nächsten Lauf erneut hochgeladen.")
            .arg(readable(scanned))));
    return outcome;
}
