#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

// Runs an action for a service that keeps its failures as a message instead of passing them on: `start`
// begins the action (inside the guard, so a failure while starting counts too), and a failure it ends
// with goes to `keep`, which turns it into the service's message. What `keep` itself throws reaches the
// caller.
using KeepFailure = std::function<void(const std::exception_ptr &failure)>;

// Answers whether the action succeeded.
QCoro::Task<bool> runKeepingFailure(std::function<QCoro::Task<>()> start, KeepFailure keep);

namespace RunKeepingFailure {
template <typename Task>
struct ResultOf;
template <typename T>
struct ResultOf<QCoro::Task<T>> {
    using type = T;
};
} // namespace RunKeepingFailure

// The same for an action with a result: the result, or absent when the action failed.
template <typename Start, typename T = typename RunKeepingFailure::ResultOf<std::invoke_result_t<Start>>::type>
    requires(!std::is_void_v<T>)
QCoro::Task<std::optional<T>> runKeepingFailure(Start start, KeepFailure keep)
{
    std::exception_ptr failure;
    try {
        co_return co_await start();
    } catch (...) {
        failure = std::current_exception();
    }
    keep(failure);
    co_return std::nullopt;
}
