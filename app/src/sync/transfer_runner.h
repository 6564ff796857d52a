#pragma once

#include "services/cloud_file_client.h"
#include "sync/step_outcome.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class SyncProgress;

// Carries out the steps of one folder with up to a limit of them in flight, always the next ones in order,
// and hands their outcomes on in that order too: the index and the counters end as one step at a time would
// leave them. Two steps for the same path never overlap. The first failure in order ends the steps: later
// ones are cancelled and what they did is dropped, and the failure is thrown.
class TransferRunner final {
    Q_DISABLE_COPY_MOVE(TransferRunner)
public:
    // The steps, made one by one as they start.
    struct Steps {
        qsizetype count = 0;
        std::function<const QString &(qsizetype)> path;
        // The bytes a step is expected to move, for the run's progress before the step has decided.
        std::function<qint64(qsizetype)> expectedBytes;
        // The outcome of a step that needs neither the network nor the disk, when it is one: it is handed on
        // at once, without a coroutine (most files of most runs).
        std::function<std::optional<StepOutcome>(qsizetype)> outcomeWithoutTransfer;
        std::function<QCoro::Task<StepOutcome>(qsizetype)> start;
    };
    // Takes an outcome with the bytes its step was expected to move; what it throws ends the steps.
    using Apply = std::function<void(StepOutcome outcome, qint64 expectedBytes)>;

    // Steps expected to move this many bytes and more run at most this many at once, whatever the limit:
    // each keeps several blocks in flight of its own, so a few fill the link, and more would only add to
    // memory.
    static constexpr qint64 largeStepBytes = qint64(8) << 20;
    static constexpr int mostLargeSteps = 4;

    TransferRunner(int limit, CloudTransferCancellation cancellation, SyncProgress &progress);

    // Throws HttpCancelledException when the cancellation came from outside before every step had started.
    QCoro::Task<> run(const Steps &steps, Apply apply);

private:
    QCoro::Task<std::vector<qint64>> expectedBytes(const Steps &steps);

    int m_limit;
    CloudTransferCancellation m_cancellation;
    SyncProgress &m_progress;
};
