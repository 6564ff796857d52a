/*
 * Carries out the planned steps of one folder: a runner asks for them by index, and each one ends
 * in a StepOutcome. Steps that keep a file are answered at once, and downloads go straight to
 * FileDownload. The others work on a scanned local file and meet in one dispatch, some only after
 * the file has been hashed and the action chosen from the result. That dispatch uploads, takes the
 * cloud's version or keeps both.
 */
#include "sync/folder_steps.h"

#include "sync/cloud_path.h"
#include "sync/file_upload.h"
#include "sync/local_scanner.h"
#include "sync/run_lookups.h"
#include "sync/step_context.h"
#include "sync/sync_progress.h"
#include "utils/local_file_exception.h"
#include "utils/off_thread.h"

namespace {

// The cloud's version, kept beside the local file under a name of its own, is a new local file.
void keepConflictCopy(StepOutcome &outcome, FileDownload::Received received)
{
    // One step reports two files here: the outcome's own entry, change key and hash already
    // describe the original file, so the copy needs fields of its own.
    outcome.conflictCopy = std::move(received.entry);
    outcome.conflictCopyChangeKey = std::move(received.changeKey);
    outcome.conflictCopyHash = std::move(received.hash);
}

} // namespace

FolderSteps::FolderSteps(const StepContext &context, FileDownload &downloads, const RunLookups &lookups,
                         const VellumixSyncRoot &root, const QList<VellumixFile> &files, const FolderPlan &plan)
    : m_context(context), m_downloads(downloads), m_lookups(lookups), m_root(root),
      m_prefix(CloudPath::cleanCloudPrefix(root.cloudPrefix)), m_files(files), m_plan(plan)
{
}

// The callables hold `this`, and so do the tasks they start: this object must outlive both.
TransferRunner::Steps FolderSteps::steps()
{
    // The return type is spelled out because a deduced one would copy the step at each call.
    const auto stepAt = [this](qsizetype i) -> const PlannedStep & { return m_plan.steps[i]; };
    return TransferRunner::Steps{
        m_plan.steps.size(),
        [this, stepAt](qsizetype i) -> const QString & { return pathOf(stepAt(i)); },
        [stepAt](qsizetype i) { return stepAt(i).expectedBytes; },
        [this, stepAt](qsizetype i) { return outcomeWithoutTransfer(stepAt(i)); },
        [this, stepAt](qsizetype i) { return start(stepAt(i)); },
    };
}

// A download is named by its cloud entry; for it, `local` is not used as an index.
const QString &FolderSteps::pathOf(const PlannedStep &step) const
{
    return step.action == PlannedStep::Action::Download ? step.remote->relativePath : m_files[step.local].relativePath;
}

std::optional<StepOutcome> FolderSteps::outcomeWithoutTransfer(const PlannedStep &step) const
{
    if (step.action != PlannedStep::Action::Keep)
        return std::nullopt;
    return StepOutcome::kept(m_files[step.local], step.facts, step.facts.previousHash);
}

// Not a coroutine itself: `step` is read before this returns, and the tasks for local files take
// their own copies, which last across suspensions.
QCoro::Task<StepOutcome> FolderSteps::start(const PlannedStep &step)
{
    if (step.action == PlannedStep::Action::Download)
        return m_downloads.fetch(*step.remote, m_root.localPath, m_prefix, step.parts);
    const VellumixFile &file = m_files[step.local];
    if (step.action == PlannedStep::Action::HashThenDecide)
        return skippingUnreadable(hashThenDecide(file, step.facts), file);
    return skippingUnreadable(carryOut(step.action, file, step.facts, step.facts.previousHash), file);
}

// Only a failed read of this very file becomes a skipped step; a failure of another operation or
// at another path goes on to the caller. `file` is a separate copy, since the wrapped step may
// move its own away.
QCoro::Task<StepOutcome> FolderSteps::skippingUnreadable(QCoro::Task<StepOutcome> step, VellumixFile file)
{
    try {
        co_return co_await std::move(step);
    } catch (const LocalFileException &error) {
        if (error.operation() != LocalFileException::Operation::ReadFile || error.path() != file.localPath)
            throw;
    }
    co_return StepOutcome::unreadable(file);
}

QCoro::Task<StepOutcome> FolderSteps::hashThenDecide(VellumixFile file, LocalFacts facts)
{
    const auto hashFile = [path = file.localPath] { return LocalScanner::hashFile(path); };
    std::optional<QString> hash = co_await runOffThread(hashFile);
    // A file without a previous hash counts as changed, as nothing equals the hash just taken.
    const bool changed = hash != facts.previousHash;
    const PlannedStep::Action action = SyncPlan::decide(facts, changed, m_context.takesCloudChanges, m_context.restoresMissing);
    co_return co_await carryOut(action, std::move(file), std::move(facts), std::move(hash));
}

// `knownHash` is the previous hash when the plan fixed the action, and the fresh one after
// hashThenDecide. An upload compares it with the hash of the bytes sent.
QCoro::Task<StepOutcome> FolderSteps::carryOut(PlannedStep::Action action, VellumixFile file, LocalFacts facts,
                                               std::optional<QString> knownHash)
{
    switch (action) {
    case PlannedStep::Action::Keep:
        co_return StepOutcome::kept(file, facts, std::move(knownHash));
    case PlannedStep::Action::Upload:
        co_return co_await FileUpload::send(m_context, std::move(file), std::move(facts), std::move(knownHash));
    case PlannedStep::Action::TakeCloud:
        co_return co_await takeCloud(std::move(file), std::move(facts));
    case PlannedStep::Action::KeepBoth:
        co_return co_await keepBoth(std::move(file), std::move(facts), std::move(knownHash));
    // Both must be dealt with before this point: start handles them, and a decision made after
    // hashing must not yield them.
    case PlannedStep::Action::HashThenDecide:
    case PlannedStep::Action::Download:
        break;
    }
    Q_UNREACHABLE();
    co_return StepOutcome{};
}

QCoro::Task<StepOutcome> FolderSteps::takeCloud(VellumixFile file, LocalFacts facts)
{
    FileDownload::Received received = co_await m_downloads.replace(file, *facts.cloud, m_root.localPath, m_prefix);
    if (received.skipped)
        co_return StepOutcome::skippedAt(file.relativePath, std::move(*received.skipped));
    if (received.conflictCopy) {
        // The user changed the file after the scan: it stays, and goes up next run, with the cloud's
        // version beside it.
        StepOutcome outcome = StepOutcome::kept(file, facts, facts.previousHash);
        // The cloud's version is kept beside: it is seen.
        outcome.cloudRecord = facts.cloudRecord;
        keepConflictCopy(outcome, std::move(received));
        co_return outcome;
    }
    StepOutcome outcome = std::move(received).downloaded(facts.cloudRecord);
    outcome.local = true;
    co_return outcome;
}

// The order matters: the upload replaces the cloud file, so its version has to be on disk first.
QCoro::Task<StepOutcome> FolderSteps::keepBoth(VellumixFile file, LocalFacts facts, std::optional<QString> knownHash)
{
    const RunLookups &lookups = m_lookups;
    const auto cloudHas = [&lookups](const QString &cloudPath) { return lookups.cloudHas(cloudPath); };
    FileDownload::Received received =
        co_await m_downloads.keepBeside(file, *facts.cloud, m_root.localPath, m_prefix, cloudHas);
    if (received.skipped) {
        // Without the cloud's version kept, the local one must not replace it.
        co_return StepOutcome::skippedAt(file.relativePath, std::move(*received.skipped));
    }
    const qint64 receivedBytes = received.movedBytes;
    StepOutcome outcome = co_await FileUpload::send(m_context, std::move(file), std::move(facts), std::move(knownHash));
    // Both directions count: 300 bytes received and 500 sent make 800.
    outcome.movedBytes += receivedBytes;
    // Attached even when the upload was skipped, because the copy exists by now.
    keepConflictCopy(outcome, std::move(received));
    co_return outcome;
}
