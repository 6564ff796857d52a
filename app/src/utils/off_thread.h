#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>

namespace off_thread_detail {

template <typename Result>
struct Outcome {
    std::optional<Result> value;
    std::exception_ptr error;
};

template <typename Result>
QCoro::Task<Result> finish(QFuture<Outcome<Result>> future)
{
    Outcome<Result> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace off_thread_detail

// Runs blocking work (directory walks, status reads, hashing) on the global thread pool and resumes the
// awaiting coroutine on its own thread. Any exception of the work is rethrown there unchanged.
//
// Not a coroutine itself, and `work` is taken by reference: GCC 12 destroys by-value temporaries of a
// co_await expression twice, so callers name their job first and pass it as an lvalue.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work &>> runOffThread(const Work &work)
{
    using Result = std::invoke_result_t<Work &>;
    return off_thread_detail::finish<Result>(QtConcurrent::run([work]() mutable {
        off_thread_detail::Outcome<Result> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }));
}
