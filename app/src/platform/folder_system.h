#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// File-system and desktop work on sync folders. Everything that touches the disk runs off the UI thread.
class FolderSystem {
public:
    virtual ~FolderSystem() = default;
    enum class DirectoryAccess {
        Readable,
        // Nothing is at the path any more: the folder was removed or renamed, or its drive is gone.
        Missing,
        // Something is there, but not a folder whose listing this user may start.
        Refused,
    };
    // Whether the directory's listing can be started; reads at most one entry.
    virtual QCoro::Task<DirectoryAccess> checkDirectory(QString path) = 0;
    // Creates the directory with all missing parents; an existing directory is fine. Throws on failure.
    virtual QCoro::Task<> createDirectory(QString path) = 0;
    // Shows the folder in the desktop's file manager, started without a shell. Throws when it cannot start.
    virtual QCoro::Task<> openFolder(QString path) = 0;
};
