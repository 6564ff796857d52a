#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

// Time as the sync scheduler sees it: the current local time and periodic timers. Tests replace it to
// advance time by hand.
class SyncClock {
public:
    // A running periodic timer; destroying it cancels it.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~SyncClock() = default;
    virtual QDateTime now() const = 0;
    // The first tick comes one interval after the start, never at once.
    virtual std::unique_ptr<Timer> startPeriodic(std::chrono::milliseconds interval, std::function<void()> onTick) = 0;
};
