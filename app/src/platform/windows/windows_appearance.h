#pragma once

#include <windows.h>

#include <optional>

// The user's light or dark app theme. Absent or unreadable setting: light, the system's own default.
//
// Qt adapter (Windows builds with Qt only): an Appearance that reads isDark() on construction and installs a
// QAbstractNativeEventFilter; when isThemeChange() holds for a message it reads isDark() again and emits
// changed() if the answer differs.
class WindowsAppearance final {
public:
    static std::optional<DWORD> appsUseLightTheme();
    static bool isDark();
    // Windows broadcasts WM_SETTINGCHANGE with "ImmersiveColorSet" when the user switches the theme.
    static bool isThemeChange(UINT message, LPARAM lparam);
};
