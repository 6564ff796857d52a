#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal, delivered on the event loop (a handler only writes to a pipe).
class TerminationSignal final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignal)
public:
    explicit TerminationSignal(QObject *parent = nullptr);
    ~TerminationSignal() override;

Q_SIGNALS:
    void received();

private:
    QSocketNotifier *m_notifier = nullptr;
};
