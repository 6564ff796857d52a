#pragma once

#include "platform/sync_folder_paths.h"

#include <functional>

// Windows rules: "\" separators, drive-letter and UNC roots, names compared without regard to case, and the
// home directory from USERPROFILE, else HOMEDRIVE and HOMEPATH, else HOME. Plain string work, so it is
// built and tested on every platform.
class WindowsSyncFolderPaths final : public SyncFolderPaths {
public:
    using Environment = std::function<std::optional<QString>(const char *name)>;

    // Without an environment the process environment is read.
    explicit WindowsSyncFolderPaths(Environment environment = {});

    std::optional<QString> homePath() const override;
    QString joinPath(const QString &directory, const QString &name) const override;
    QString normalizePath(const QString &path) const override;
    bool samePath(const QString &a, const QString &b) const override;

private:
    Environment m_environment;
};
