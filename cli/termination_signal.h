#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal, delivered on the event loop (a handler only writes to a pipe). On
// Windows the console's Ctrl+C stands for SIGINT, and Ctrl+Break or closing the console for SIGTERM. The
// first one asks the program to wind up; a second one ends the process at once, with 128 plus its number.
class TerminationSignal final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignal)
public:
    explicit TerminationSignal(QObject *parent = nullptr);
    ~TerminationSignal() override;

Q_SIGNALS:
    // `signalNumber` is SIGINT or SIGTERM.
    void received(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};
