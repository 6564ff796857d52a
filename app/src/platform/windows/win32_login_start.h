#pragma once

#include <string>

// Start at login through the user's Run key: HKCU\Software\Microsoft\Windows\CurrentVersion\Run, value
// "Vellumix" = "<program>" --background. An entry the user switched off in the Task Manager (its
// StartupApproved value marks it disabled) counts as off; switching it on again clears that mark.
//
// WindowsLoginStart is the LoginStart over it, for the program Vellumix.exe beside the running one.
class Win32LoginStart final {
public:
    explicit Win32LoginStart(std::wstring program, std::wstring valueName = L"Vellumix");

    bool isEnabled() const;
    // Throws std::runtime_error when the registry refuses.
    void setEnabled(bool enabled);
    // The command the Run value holds.
    std::wstring command() const;

    static constexpr const wchar_t *runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const wchar_t *approvedKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

private:
    std::wstring m_program;
    std::wstring m_valueName;
};
