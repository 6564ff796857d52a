/*
 * Yields through a zero-length timer, then restarts the clock after resuming.
 */
#include "utils/time_slice.h"

#include <QCoro/QCoroTimer>

TimeSlice::TimeSlice()
{
    m_started.start();
}

QCoro::Task<> TimeSlice::pause()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    m_started.restart();
}
