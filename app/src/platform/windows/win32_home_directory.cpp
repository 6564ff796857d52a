/*
 * Looks up the home folder through a callable that returns a variable's value or nothing, so the
 * rules can run over any source of values. processEnvironment is the default source and keeps an
 * unset variable apart from an empty one.
 */
#include "win32_home_directory.h"

#include <windows.h>

#include <cwctype>
#include <vector>

namespace {

// True for an empty text too, since the loop then finds nothing to object to.
bool isBlank(const std::wstring &text)
{
    for (const wchar_t c : text) {
        if (!std::iswspace(c))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::wstring> Win32HomeDirectory::homePath(const Environment &environment)
{
    if (auto profile = environment(L"USERPROFILE"); profile && !isBlank(*profile))
        return profile;
    const auto drive = environment(L"HOMEDRIVE");
    const auto path = environment(L"HOMEPATH");
    if (drive && path)
        return *drive + *path;
    return environment(L"HOME");
}

std::optional<std::wstring> Win32HomeDirectory::processEnvironment(const wchar_t *name)
{
    // A successful call need not reset the last error, so an older code could otherwise be taken
    // for this call's.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::wstring>(L"");
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetEnvironmentVariableW(name, buffer.data(), size);
    return std::wstring(buffer.data(), length);
}
