#pragma once

#include <QtGlobal>

#include <filesystem>
#include <optional>

// What one status read tells about a directory entry, without following a symbolic link (or, on Windows, a
// junction). The time is read as an instant: turning it into local time costs a time-zone lookup per file,
// which dominated a scan that finds nothing changed.
struct LocalFileStatus {
    bool isRegularFile = false; // false for links, junctions, folders and devices
    qint64 sizeBytes = 0;
    qint64 modifiedMsecs = 0; // since 1970-01-01T00:00:00Z, rounded towards minus infinity

    // Absent when the entry is gone or its status cannot be read.
    static std::optional<LocalFileStatus> read(const std::filesystem::path &path);
};
