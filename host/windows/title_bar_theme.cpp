/*
 * Reads the user's app theme afresh on each apply(), turns it into a dark-mode flag and hands that
 * to the window manager, or to the substitute function when one is set.
 */
#include "title_bar_theme.h"

#include <dwmapi.h>

namespace TitleBarTheme {

namespace {

SetWindowAttribute g_setWindowAttribute = nullptr;

} // namespace

std::optional<DWORD> appsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<BOOL> darkModeFor(std::optional<DWORD> lightTheme)
{
    if (!lightTheme)
        return std::nullopt;
    // The setting says "light" and the attribute says "dark", so the value is inverted: 0 gives
    // TRUE, 1 or another number gives FALSE.
    return *lightTheme == 0 ? TRUE : FALSE;
}

void apply(HWND window)
{
    const std::optional<BOOL> dark = darkModeFor(appsUseLightTheme());
    if (!dark)
        return;
    const BOOL value = *dark;
    SetWindowAttribute set = g_setWindowAttribute ? g_setWindowAttribute : &DwmSetWindowAttribute;
    set(window, kImmersiveDarkModeAttribute, &value, sizeof(value));
}

void setWindowAttributeFunction(SetWindowAttribute function)
{
    g_setWindowAttribute = function;
}

} // namespace TitleBarTheme
