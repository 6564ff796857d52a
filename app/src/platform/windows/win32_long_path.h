#pragma once

#include <filesystem>
#include <string>

// A path as the Win32 file calls take it past MAX_PATH: absolute, normalised, with backslashes and behind
// "\\?\" ("\\?\UNC\" for a share), which turns off the length limit and the system's own normalisation.
// Shorter paths stay as they are, so messages and relative paths keep their form where that is enough.
class Win32LongPath final {
public:
    Win32LongPath() = delete;

    static std::wstring of(const std::filesystem::path &path);
};
