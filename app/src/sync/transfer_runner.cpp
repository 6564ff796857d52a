/*
 * Runs steps as overlapping coroutines but settles them first in, first out. `run` adds up the
 * expected bytes, then alternates between filling a queue with the next steps and awaiting the
 * oldest one, whose outcome goes to `apply`. A step that finishes early therefore keeps its slot
 * until those before it are done. After a failure or a cancellation nothing new starts, yet what
 * is in flight is still awaited.
 */
#include "sync/transfer_runner.h"

#include "net/http_client.h"
#include "sync/sync_progress.h"
#include "utils/time_slice.h"

#include <algorithm>
#include <deque>
#include <vector>

// At least one slot: with a limit of 0 no step could start, and `run` would end as if cancelled.
TransferRunner::TransferRunner(int limit, CloudTransferCancellation cancellation, SyncProgress &progress)
    : m_limit(qMax(1, limit)), m_cancellation(std::move(cancellation)), m_progress(progress)
{
}

// Known before any transfer, so that the screen can show how much is left. Long for a large tree: the
// window keeps drawing in between (see TimeSlice).
QCoro::Task<std::vector<qint64>> TransferRunner::expectedBytes(const Steps &steps)
{
    TimeSlice slice;
    std::vector<qint64> expected(size_t(steps.count));
    qint64 total = 0;
    for (qsizetype i = 0; i < steps.count; ++i) {
        expected[size_t(i)] = steps.expectedBytes(i);
        total += expected[size_t(i)];
        if (slice.isOver())
            co_await slice.pause();
    }
    m_progress.expectBytes(total);
    co_return expected;
}

QCoro::Task<> TransferRunner::run(const Steps &steps, Apply apply)
{
    struct Running {
        QString path;
        qint64 expectedBytes;
        QCoro::Task<StepOutcome> task;
    };
    std::deque<Running> inFlight;
    const auto busyWith = [&inFlight](const QString &path) {
        return std::any_of(inFlight.cbegin(), inFlight.cend(), [&path](const Running &step) { return step.path == path; });
    };
    const std::vector<qint64> expected = co_await expectedBytes(steps);
    TimeSlice slice;
    qsizetype next = 0;
    std::exception_ptr failure;
    const auto largeInFlight = [&inFlight] {
        return std::count_if(inFlight.cbegin(), inFlight.cend(),
                             [](const Running &step) { return step.expectedBytes >= largeStepBytes; });
    };
    // Looks at the next step alone. With a limit of 8, a fifth step of 8 MiB waits for one of four
    // such steps, and smaller ones behind it wait too.
    const auto mayStart = [&] {
        return !failure && !m_cancellation->isCancelled() && next < steps.count && qsizetype(inFlight.size()) < m_limit
            && (expected[size_t(next)] < largeStepBytes || largeInFlight() < mostLargeSteps)
            && !busyWith(steps.path(next));
    };
    for (;;) {
        while (mayStart()) {
            // Only with nothing in flight, so that outcomes are still handed on in step order.
            if (inFlight.empty()) {
                if (std::optional<StepOutcome> settled = steps.outcomeWithoutTransfer(next)) {
                    apply(std::move(*settled), expected[size_t(next)]);
                    ++next;
                    if (slice.isOver())
                        co_await slice.pause();
                    // Asks `mayStart` again, since a cancellation may have come during the pause.
                    continue;
                }
            }
            inFlight.push_back(Running{steps.path(next), expected[size_t(next)], steps.start(next)});
            ++next;
        }
        if (inFlight.empty())
            break;
        // Out of the queue before it is awaited; no step starts until the await returns, so its
        // path cannot be taken up meanwhile.
        Running step = std::move(inFlight.front());
        inFlight.pop_front();
        try {
            StepOutcome outcome = co_await std::move(step.task);
            if (!failure)
                apply(std::move(outcome), step.expectedBytes);
        } catch (...) {
            // Errors after the first are dropped: they may merely result from the cancel below.
            if (!failure) {
                failure = std::current_exception();
                m_cancellation->cancel();
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    // Without a failure, an empty queue with steps left means the cancellation came from outside.
    if (next < steps.count)
        throw HttpCancelledException();
}
