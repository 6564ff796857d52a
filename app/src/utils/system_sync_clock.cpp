/*
 * Backs the sync clock with Qt's local time and a QTimer held by a handle that cancels it on
 * destruction. Ticks need an event loop running on the thread that called startPeriodic().
 */
#include "utils/system_sync_clock.h"

#include <QTimer>

namespace {

class QtTimer final : public SyncClock::Timer {
public:
    QtTimer(std::chrono::milliseconds interval, std::function<void()> onTick) : m_timer(new QTimer)
    {
        m_timer->setTimerType(Qt::CoarseTimer);
        m_timer->setInterval(interval);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(onTick));
        m_timer->start();
    }
    // A timer may be cancelled from its own tick, while its signal is still being delivered.
    ~QtTimer() override
    {
        m_timer->stop();
        // stop() prevents further ticks at once; the QTimer itself must outlive the emission, so
        // the event loop frees it.
        m_timer->deleteLater();
    }

private:
    QTimer *m_timer;
};

} // namespace

QDateTime SystemSyncClock::now() const
{
    return QDateTime::currentDateTime();
}

std::unique_ptr<SyncClock::Timer> SystemSyncClock::startPeriodic(std::chrono::milliseconds interval,
                                                                 std::function<void()> onTick)
{
    return std::make_unique<QtTimer>(interval, std::move(onTick));
}
