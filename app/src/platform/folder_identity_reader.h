#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// Which folder a path leads to, as the file system tells it: two paths with the same identity reach the same
// folder, and a path whose identity changed reaches another one. Plain C++ and the system's API, so the
// Windows side builds and is tested with the cross toolchain too.
struct FolderIdentity {
    std::uint64_t device = 0; // the device number; on Windows the volume serial number
    std::uint64_t inode = 0;  // the inode number; on Windows the file index

    friend bool operator==(const FolderIdentity &, const FolderIdentity &) = default;
};

class FolderIdentityReader {
public:
    virtual ~FolderIdentityReader() = default;
    // Follows links along the path and at its end, as opening the folder does: a link reads as the folder
    // it leads to. Absent when nothing is there; any other failure throws std::filesystem::filesystem_error
    // naming the path. Blocking: callers on the UI thread run it on a worker.
    virtual std::optional<FolderIdentity> read(const std::filesystem::path &path) const = 0;
};
