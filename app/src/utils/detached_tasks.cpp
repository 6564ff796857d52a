#include "utils/detached_tasks.h"

#include <QDebug>

#include <exception>

DetachedTasks &DetachedTasks::instance()
{
    static auto *tasks = new DetachedTasks;
    return *tasks;
}

void DetachedTasks::start(QCoro::Task<> task, const QString &what)
{
    const quint64 id = ++m_nextId;
    QCoro::Task<> kept = keep(std::move(task), what, id);
    // A task that finished without suspending needs no keeping; its frame is freed with `kept`.
    if (!kept.isReady())
        m_tasks.emplace(id, std::move(kept));
}

QCoro::Task<> DetachedTasks::keep(QCoro::Task<> task, QString what, quint64 id)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &failure) {
        ++m_failures;
        qWarning().noquote() << what << "failed:" << failure.what();
    } catch (...) {
        ++m_failures;
        qWarning().noquote() << what << "failed";
    }
    // The frame is still running here; it is released from the event loop once it has fully ended.
    QMetaObject::invokeMethod(this, [this, id] { forget(id); }, Qt::QueuedConnection);
}

void DetachedTasks::forget(quint64 id)
{
    m_tasks.erase(id);
}
