#pragma once

#include "platform/sync_folder_paths.h"

// POSIX rules: "/" separators and names compared exactly, since two folders may differ only in case here.
// The home directory is HOME.
class LinuxSyncFolderPaths final : public SyncFolderPaths {
public:
    std::optional<QString> homePath() const override;
    QString joinPath(const QString &directory, const QString &name) const override;
    QString normalizePath(const QString &path) const override;
    bool samePath(const QString &a, const QString &b) const override;
};
