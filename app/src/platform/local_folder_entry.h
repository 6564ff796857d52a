#pragma once

#include "platform/local_file_status.h"

#include <filesystem>
#include <string>
#include <vector>

// One entry of a folder as a single listing of that folder tells it. A walk over a large tree reads each
// status relative to the open folder instead of looking up the whole path again for every file (Linux),
// or takes it from the listing itself (Windows). Plain C++ and the system's API, so the Windows side builds
// and is tested with the cross toolchain too.
struct LocalFolderEntry {
    std::filesystem::path name;
    // A folder to enter: never a link or a junction, which are entries of their own kind.
    bool isFolder = false;
    // For entries that are not folders; `isRegularFile` is false for links, junctions and devices.
    LocalFileStatus status;

    // The entries of `folder` ("." and ".." left out), in the system's order. An entry gone between the
    // listing and its status is left out. Throws std::filesystem::filesystem_error naming the folder when
    // it cannot be listed, or the entry whose status cannot be read.
    static std::vector<LocalFolderEntry> list(const std::filesystem::path &folder);

    // Whether a name is text, as a cloud path must be: valid UTF-8 on Linux (no stray, overlong or
    // surrogate bytes), UTF-16 without unpaired surrogates on Windows.
    static bool isTextName(const std::filesystem::path &name);
    // The encoding that text names are valid in: "UTF-8" on Linux, "UTF-16" on Windows.
    static const char *nameEncoding();
    // The name in UTF-8 for a message: every byte (Linux) or unit (Windows) that is not text, and every
    // control character, escaped as \xE9 or \uD800, so the name can be told apart and found.
    static std::string shownName(const std::filesystem::path &name);
};
