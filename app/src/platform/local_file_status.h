#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// What one status read tells about a directory entry, without following a symbolic link (or, on Windows, a
// junction). The time is read as an instant: turning it into local time costs a time-zone lookup per file,
// which dominated a scan that finds nothing changed. Plain C++ and the system's API, so the Windows side
// builds and is tested with the cross toolchain too.
struct LocalFileStatus {
    bool isRegularFile = false; // false for links, junctions, folders and devices
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedMsecs = 0; // since 1970-01-01T00:00:00Z, rounded towards minus infinity

    // Absent when the entry is gone. Any other failure (no permission, an I/O error) throws
    // std::filesystem::filesystem_error naming the path: a file that cannot be looked at is not absent.
    static std::optional<LocalFileStatus> read(const std::filesystem::path &path);
};
