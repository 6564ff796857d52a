#pragma once

#include "utils/sync_clock.h"

// The wall clock and QTimer on the calling thread.
class SystemSyncClock final : public SyncClock {
public:
    QDateTime now() const override;
    std::unique_ptr<Timer> startPeriodic(std::chrono::milliseconds interval, std::function<void()> onTick) override;
};
