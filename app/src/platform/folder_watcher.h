#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Reports changes below a set of folders, including every folder beneath them, as they happen. Runs on the
// thread that created it; the handlers are called there.
class FolderWatcher {
public:
    struct Handlers {
        // A file or folder below a root was created, written, renamed, removed or had its attributes changed.
        std::function<void(const QString &path)> changed;
        // The system's limit on watched folders was reached: nothing is watched any more until the next `watch`.
        std::function<void()> limitReached;
    };

    virtual ~FolderWatcher() = default;

    // Replaces whatever was watched before. Folders below the roots may be added in the background; a
    // folder created later is watched as soon as it appears.
    virtual void watch(const QStringList &roots, Handlers handlers) = 0;
    virtual void stop() = 0;
    // How many folders are watched right now.
    virtual qsizetype watchedFolders() const = 0;
};
