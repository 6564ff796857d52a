#pragma once

#include "platform/folder_watcher.h"

#include "platform/windows/win32_folder_watcher.h"

#include <QObject>

// One ReadDirectoryChangesW handle per root for its whole subtree; the changes read on the watcher's thread
// are handed to the thread that made this object.
class WindowsFolderWatcher final : public QObject, public FolderWatcher {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowsFolderWatcher)
public:
    explicit WindowsFolderWatcher(QObject *parent = nullptr);
    ~WindowsFolderWatcher() override;

    void watch(const QStringList &roots, Handlers handlers) override;
    void stop() override;
    qsizetype watchedFolders() const override { return m_watched; }

private:
    void giveUp(quint64 generation);

    Win32FolderWatcher m_watcher;
    Handlers m_handlers;
    // Changes queued before the last watch or stop belong to what was watched then.
    quint64 m_generation = 0;
    qsizetype m_watched = 0;
};
