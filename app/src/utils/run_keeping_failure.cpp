/*
 * Awaits an action and, if it throws, calls keep once the handler has ended, then answers false.
 */
#include "utils/run_keeping_failure.h"

QCoro::Task<bool> runKeepingFailure(std::function<QCoro::Task<>()> start, KeepFailure keep)
{
    std::exception_ptr failure;
    try {
        co_await start();
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    keep(failure);
    co_return false;
}
