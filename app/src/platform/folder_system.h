#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// File-system and desktop work on sync folders. Everything that touches the disk runs off the UI thread.
class FolderSystem {
public:
    virtual ~FolderSystem() = default;
    // True when the directory exists and its listing can be started; reads at most one entry.
    virtual QCoro::Task<bool> canReadDirectory(QString path) = 0;
    // Creates the directory with all missing parents; an existing directory is fine. Throws on failure.
    virtual QCoro::Task<> createDirectory(QString path) = 0;
    // Shows the folder in the desktop's file manager, started without a shell. Throws when it cannot start.
    virtual QCoro::Task<> openFolder(QString path) = 0;
};
