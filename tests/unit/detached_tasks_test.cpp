// The owner of coroutines nobody awaits: a task that suspends is kept until it ends, even when it is
// resumed from deep inside another task's end, and what it throws is caught.

#include "utils/detached_tasks.h"

#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

QCoro::Task<bool> waitThenAnswer(int milliseconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await timer;
    co_return true;
}

// The shape of the start-up: an outer task that awaits an inner one that suspends, started and left.
QCoro::Task<> outer(int &steps, bool fail)
{
    const bool answered = co_await waitThenAnswer(5);
    steps += answered ? 1 : 0;
    if (fail)
        throw std::runtime_error("broken on purpose");
    co_await waitThenAnswer(1);
    ++steps;
}

void runEventsUntil(const std::function<bool()> &done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(DetachedTasksTest, KeepsSuspendedTasksToTheirEndAndCatchesFailures)
{
    DetachedTasks tasks;
    int steps = 0;
    int failingSteps = 0;
    tasks.start(outer(steps, false), QStringLiteral("the good task"));
    tasks.start(outer(failingSteps, true), QStringLiteral("the failing task"));
    EXPECT_EQ(tasks.running(), 2);

    runEventsUntil([&] { return tasks.running() == 0; });
    EXPECT_EQ(tasks.running(), 0);
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(failingSteps, 1);
    EXPECT_EQ(tasks.failures(), 1);
}

TEST(DetachedTasksTest, ATaskThatNeverSuspendsIsNotKept)
{
    DetachedTasks tasks;
    int runs = 0;
    tasks.start([](int &count) -> QCoro::Task<> {
        ++count;
        co_return;
    }(runs),
                QStringLiteral("an immediate task"));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(tasks.running(), 0);
}
