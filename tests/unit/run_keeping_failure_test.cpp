#include "support/async.h"
#include "utils/run_keeping_failure.h"

#include <QCoro/QCoroTimer>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace {

QCoro::Task<QString> answerLater(QString text, bool fail)
{
    QTimer timer;
    timer.start(std::chrono::milliseconds(1));
    co_await timer;
    if (fail)
        throw std::runtime_error("refused");
    co_return text;
}

// Not a coroutine: it fails before it has a task to give.
QCoro::Task<> failWhileStarting()
{
    throw std::runtime_error("no task");
}

// The failure of an action, also one raised while it starts, goes to `keep` and not to the caller; what
// `keep` itself throws does reach the caller.
TEST(RunKeepingFailure, KeepsTheActionsFailureAndPassesOnOnlyWhatKeepThrows)
{
    QStringList kept;
    const KeepFailure keep = [&kept](const std::exception_ptr &failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            kept.append(QString::fromUtf8(error.what()));
        }
    };

    EXPECT_EQ(await(runKeepingFailure([] { return answerLater(QStringLiteral("ja"), false); }, keep)), QStringLiteral("ja"));
    EXPECT_EQ(await(runKeepingFailure([] { return answerLater(QStringLiteral("ja"), true); }, keep)), std::nullopt);
    EXPECT_FALSE(await(runKeepingFailure([] { return failWhileStarting(); }, keep)));
    EXPECT_EQ(kept, (QStringList{QStringLiteral("refused"), QStringLiteral("no task")}));

    const KeepFailure passOn = [](const std::exception_ptr &failure) { std::rethrow_exception(failure); };
    EXPECT_THROW(await(runKeepingFailure([] { return failWhileStarting(); }, passOn)), std::runtime_error);
}

} // namespace
