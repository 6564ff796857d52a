#pragma once

#include <functional>
#include <optional>
#include <string>

// The user's home directory as the environment gives it: USERPROFILE when set and not blank, else
// HOMEDRIVE followed by HOMEPATH when both are set, else HOME (possibly absent).
//
// Qt adapter (Windows builds with Qt only): QString::fromStdWString() of homePath(); absent stays absent.
class WindowsHomeDirectory final {
public:
    using Environment = std::function<std::optional<std::wstring>(const wchar_t *name)>;

    static std::optional<std::wstring> homePath(const Environment &environment = processEnvironment);
    static std::optional<std::wstring> processEnvironment(const wchar_t *name);
};
