#pragma once

#include "models/remote_cloud_file.h"
#include "models/vellumix_file.h"
#include "sync/download_plan.h"
#include "sync/step_outcome.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct StepContext;

// The downloads of one run: a cloud file the folder lacks, a cloud copy that replaces the local file, or
// one kept beside it. The bytes go to a hidden file beside the target, which takes its place only complete.
class FileDownload final {
    Q_DISABLE_COPY_MOVE(FileDownload)
public:
    // What a download placed.
    struct Received {
        // Why nothing was placed, as the run's sentence.
        std::optional<QString> skipped;
        VellumixFile entry;
        QString changeKey;
        QString hash;
        qint64 movedBytes = 0;
        // Placed beside the local file under a name of its own: a new local file, not the cloud copy's.
        bool conflictCopy = false;

        // The step's outcome when the cloud copy took its own place, with the record of that copy.
        StepOutcome downloaded(std::optional<QString> cloudRecord) &&;
    };

    explicit FileDownload(const StepContext &context);

    // A cloud file the folder lacks, to `parts` below `rootPath`.
    QCoro::Task<StepOutcome> fetch(RemoteCloudFile remote, QString rootPath, QString prefix, QStringList parts);
    // The cloud copy replaces the local file, unless the file changed since the scan: then it goes beside it.
    QCoro::Task<Received> replace(VellumixFile scanned, RemoteCloudFile remote, QString rootPath, QString prefix);
    // The cloud copy goes beside the local file, under a name neither the folder nor (`cloudHas`) the
    // cloud uses yet.
    QCoro::Task<Received> keepBeside(VellumixFile scanned, RemoteCloudFile remote, QString rootPath, QString prefix,
                                     std::function<bool(const QString &cloudPath)> cloudHas);

private:
    QCoro::Task<Received> receive(DownloadPlan plan, RemoteCloudFile remote, QString prefix);
    QCoro::Task<> transfer(const DownloadPlan &plan, const RemoteCloudFile &remote, Received &received);

    const StepContext &m_context;
    // Targets this run downloaded to: a later listing entry with the same path may replace them.
    QSet<QString> m_writtenTargets;
};
