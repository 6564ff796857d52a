#pragma once

#include "models/vellumix_file.h"
#include "models/vellumix_sync_root.h"
#include "sync/file_download.h"
#include "sync/sync_plan.h"
#include "sync/transfer_runner.h"

#include <QCoro/QCoroTask>

#include <optional>

class RunLookups;
struct StepContext;

// Carries out the planned steps of one folder: each action becomes the job that does it (a hash, an
// upload, a download, or both), with the transfer runner deciding how many run at once.
class FolderSteps final {
    Q_DISABLE_COPY_MOVE(FolderSteps)
public:
    // `files` are the local files the plan's steps point into.
    FolderSteps(const StepContext &context, FileDownload &downloads, const RunLookups &lookups,
                const VellumixSyncRoot &root, const QList<VellumixFile> &files, const FolderPlan &plan);

    // What the runner asks for; valid while this object lives.
    TransferRunner::Steps steps();

private:
    const QString &pathOf(const PlannedStep &step) const;
    // An unchanged file known in the cloud needs neither disk nor network.
    std::optional<StepOutcome> outcomeWithoutTransfer(const PlannedStep &step) const;
    QCoro::Task<StepOutcome> start(const PlannedStep &step);
    // A local file's step, skipped when the file cannot be read right now (another program holds it, say).
    static QCoro::Task<StepOutcome> skippingUnreadable(QCoro::Task<StepOutcome> step, VellumixFile file);
    QCoro::Task<StepOutcome> hashThenDecide(VellumixFile file, LocalFacts facts);
    QCoro::Task<StepOutcome> carryOut(PlannedStep::Action action, VellumixFile file, LocalFacts facts,
                                      std::optional<QString> knownHash);
    // The cloud copy replaces the unchanged local file, or goes beside it when the file changed meanwhile.
    QCoro::Task<StepOutcome> takeCloud(VellumixFile file, LocalFacts facts);
    // The cloud copy is kept beside the changed local file, which is then uploaded.
    QCoro::Task<StepOutcome> keepBoth(VellumixFile file, LocalFacts facts, std::optional<QString> knownHash);

    const StepContext &m_context;
    FileDownload &m_downloads;
    const RunLookups &m_lookups;
    const VellumixSyncRoot m_root;
    const QString m_prefix;
    const QList<VellumixFile> &m_files;
    const FolderPlan &m_plan;
};
