#pragma once

#include <QString>

#include <optional>

// The path rules of sync folders on this platform: where the home directory is, how a folder path is
// normalised, and when two paths name the same folder.
class SyncFolderPaths {
public:
    virtual ~SyncFolderPaths() = default;
    // The user's home directory as the environment tells it; absent when it cannot be told.
    virtual std::optional<QString> homePath() const = 0;
    virtual QString joinPath(const QString &directory, const QString &name) const = 0;
    // Separators unified, redundant separators and "." dropped, ".." resolved, no trailing separator.
    virtual QString normalizePath(const QString &path) const = 0;
    // Trimmed and normalised, compared the way the platform's file system compares names.
    virtual bool samePath(const QString &a, const QString &b) const = 0;
};
