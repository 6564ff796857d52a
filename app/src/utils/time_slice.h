#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <chrono>

// The long loops of a run over a large tree stay on the UI thread, where the index lives; this lets them
// hand control back to the event loop every few milliseconds, so the window keeps drawing and answering
// while a run goes through a hundred thousand files.
//
//     TimeSlice slice;
//     for (...) {
//         ...
//         if (slice.isOver())
//             co_await slice.pause();
//     }
class TimeSlice final {
public:
    static constexpr std::chrono::milliseconds length{8};

    TimeSlice();
    Q_DISABLE_COPY_MOVE(TimeSlice)

    // Whether this slice is used up. Cheap: the clock is read only every few calls.
    bool isOver()
    {
        return (++m_calls % callsPerLook) == 0 && m_started.hasExpired(length.count());
    }
    // Lets the event loop handle what waits (a frame, a click), then starts the next slice.
    QCoro::Task<> pause();

private:
    static constexpr unsigned callsPerLook = 64;

    QElapsedTimer m_started;
    unsigned m_calls = 0;
};
