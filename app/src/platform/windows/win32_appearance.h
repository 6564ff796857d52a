#pragma once

#include <windows.h>

#include <optional>

// The user's light or dark app theme. Absent or unreadable setting: light, the system's own default.
//
// WindowsAppearance is the Appearance over it, reading it again on each theme change.
class Win32Appearance final {
public:
    static std::optional<DWORD> appsUseLightTheme();
    static bool isDark();
    // Windows broadcasts WM_SETTINGCHANGE with "ImmersiveColorSet" when the user switches the theme.
    static bool isThemeChange(UINT message, LPARAM lparam);
};
