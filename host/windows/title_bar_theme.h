#pragma once

#include <windows.h>

#include <optional>

// Dark or light title bar after the user's app theme. Without a readable setting the title bar keeps the
// system default and the window manager is not asked at all.
namespace TitleBarTheme {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kImmersiveDarkModeAttribute = 20;

using SetWindowAttribute = HRESULT(WINAPI *)(HWND window, DWORD attribute, LPCVOID value, DWORD size);

std::optional<DWORD> appsUseLightTheme();
// The value for the dark-mode attribute, or nothing when the attribute is left alone.
std::optional<BOOL> darkModeFor(std::optional<DWORD> appsUseLightTheme);
void apply(HWND window);

// Tests observe the window-manager calls through this; nullptr restores DwmSetWindowAttribute.
void setWindowAttributeFunction(SetWindowAttribute function);

} // namespace TitleBarTheme
