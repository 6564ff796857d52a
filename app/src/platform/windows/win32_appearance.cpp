/*
 * Reads the current user's theme setting from the registry and recognises the broadcast that
 * announces a change to it.
 */
#include "win32_appearance.h"

#include <cwchar>

std::optional<DWORD> Win32Appearance::appsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    // RRF_RT_REG_DWORD makes a value of another type fail the read, so it comes back as absent.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

bool Win32Appearance::isDark()
{
    const std::optional<DWORD> light = appsUseLightTheme();
    return light && *light == 0;
}

bool Win32Appearance::isThemeChange(UINT message, LPARAM lparam)
{
    // The message may carry no text, and wcscmp must not get a null pointer.
    if (message != WM_SETTINGCHANGE || lparam == 0)
        return false;
    return std::wcscmp(reinterpret_cast<const wchar_t *>(lparam), L"ImmersiveColorSet") == 0;
}
