#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <map>

// The one owner of coroutines that nobody awaits: timer ticks, clicks on the screens, the start-up. It
// keeps each task until it has ended, so no frame outlives or is resumed after its owner, and it catches
// and logs what a task throws instead of losing it. Services report their own failures to the user; what
// reaches this owner is a failure nobody expected.
class DetachedTasks final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DetachedTasks)
public:
    DetachedTasks() = default;

    // The process's owner; built on first use and never destroyed, so tasks still running at exit are
    // never torn down under a resuming frame.
    static DetachedTasks &instance();

    // Runs `task` to its end. `what` names it in the log when it fails.
    void start(QCoro::Task<> task, const QString &what);

    qsizetype running() const { return qsizetype(m_tasks.size()); }
    // How many tasks ended with an exception; tests read it.
    int failures() const { return m_failures; }

private:
    QCoro::Task<> keep(QCoro::Task<> task, QString what, quint64 id);
    void forget(quint64 id);

    std::map<quint64, QCoro::Task<>> m_tasks;
    quint64 m_nextId = 0;
    int m_failures = 0;
};
