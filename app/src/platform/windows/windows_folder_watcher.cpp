/*
 * Passes folder changes from the Win32 watcher's callbacks to the handlers on this object's own
 * thread. Every callback is queued with the generation it was made for, and each watch or stop
 * raises m_generation, so what is still queued from an earlier watch is dropped on arrival. If
 * watching fails, at the start or later, giveUp ends it and reports limitReached.
 */
#include "platform/windows/windows_folder_watcher.h"

#include <QDir>
#include <QMetaObject>

#include <vector>

WindowsFolderWatcher::WindowsFolderWatcher(QObject *parent) : QObject(parent) {}

WindowsFolderWatcher::~WindowsFolderWatcher()
{
    // The callbacks use this object, so the watcher is stopped while its members still exist.
    m_watcher.stop();
}

void WindowsFolderWatcher::watch(const QStringList &roots, Handlers handlers)
{
    // Stopping comes first: it raises the generation, so the number captured below belongs to this
    // watch alone. After a first watch it is 1; a later stop makes it 2, and a change queued with
    // 1 is ignored.
    stop();
    m_handlers = std::move(handlers);
    const quint64 generation = m_generation;
    std::vector<std::wstring> paths;
    for (const QString &root : roots)
        paths.push_back(QDir::toNativeSeparators(root).toStdWString());
    const bool watching = m_watcher.watch(
        paths,
        [this, generation](const std::wstring &path) {
            QMetaObject::invokeMethod(this, [this, generation, changed = QDir::fromNativeSeparators(QString::fromStdWString(path))] {
                if (generation == m_generation && m_handlers.changed)
                    m_handlers.changed(changed);
            }, Qt::QueuedConnection);
        },
        [this, generation] { QMetaObject::invokeMethod(this, [this, generation] { giveUp(generation); }, Qt::QueuedConnection); });
    if (!watching) {
        // Here limitReached is called directly, before watch returns, and not through the event
        // queue.
        giveUp(generation);
        return;
    }
    m_watched = roots.size();
}

void WindowsFolderWatcher::stop()
{
    m_watcher.stop();
    ++m_generation;
    m_watched = 0;
}

void WindowsFolderWatcher::giveUp(quint64 generation)
{
    // The stop below raises the generation, so a second failure of the same watch ends here and
    // limitReached is called at most once per watch.
    if (generation != m_generation)
        return;
    // A root that cannot be watched any more: nothing is, until the next watch.
    stop();
    if (m_handlers.limitReached)
        m_handlers.limitReached();
}
