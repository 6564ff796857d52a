#pragma once

#include <functional>
#include <optional>
#include <string>

// The user's home directory as the environment gives it: USERPROFILE when set and not blank, else
// HOMEDRIVE followed by HOMEPATH when both are set, else HOME (possibly absent).
//
// WindowsSyncFolderPaths follows the same rules over QString.
class Win32HomeDirectory final {
public:
    using Environment = std::function<std::optional<std::wstring>(const wchar_t *name)>;

    static std::optional<std::wstring> homePath(const Environment &environment = processEnvironment);
    static std::optional<std::wstring> processEnvironment(const wchar_t *name);
};
