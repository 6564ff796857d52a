/*
 * Keeps a program's login entry in two registry keys of the current user: the Run key holds the
 * command, the approval key a mark that can switch it off. isEnabled needs the value in the first
 * and no such mark in the second; setEnabled writes or deletes the first and then clears the
 * second. Both use m_valueName as the value's name.
 */
#include "win32_login_start.h"

#include <windows.h>

#include <stdexcept>

Win32LoginStart::Win32LoginStart(std::wstring program, std::wstring valueName)
    : m_program(std::move(program)), m_valueName(std::move(valueName))
{
}

std::wstring Win32LoginStart::command() const
{
    // Quoted, as a path with spaces would otherwise be split into a program and arguments.
    return L"\"" + m_program + L"\" --background";
}

bool Win32LoginStart::isEnabled() const
{
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_QUERY_VALUE, &run) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    // Only presence and type are asked for, so a value with a different command still counts.
    const bool present = RegQueryValueExW(run, m_valueName.c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS
        && (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(run);
    if (!present)
        return false;
    // The Task Manager keeps the value and marks it: an odd first byte means switched off.
    HKEY approved = nullptr;
    // Without the approval key there can be no mark, so the Run value alone decides.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, approvedKey, 0, KEY_QUERY_VALUE, &approved) != ERROR_SUCCESS)
        return true;
    BYTE mark[12] = {};
    DWORD size = sizeof mark;
    // A value longer than the 12 bytes fails with ERROR_MORE_DATA and counts as not marked.
    const bool marked = RegQueryValueExW(approved, m_valueName.c_str(), nullptr, &type, mark, &size) == ERROR_SUCCESS
        && type == REG_BINARY && size > 0 && (mark[0] & 1) != 0;
    RegCloseKey(approved);
    return !marked;
}

void Win32LoginStart::setEnabled(bool enabled)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("Autostart-Eintrag konnte nicht geöffnet werden.");
    LSTATUS status = ERROR_SUCCESS;
    if (enabled) {
        const std::wstring value = command();
        // The size is in bytes and includes the terminating null: a text of 10 characters is
        // stored as 11 * 2 = 22 bytes.
        status = RegSetValueExW(key, m_valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                DWORD((value.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, m_valueName.c_str());
        // Switching off an entry that is already gone counts as success.
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(enabled ? "Autostart-Eintrag konnte nicht geschrieben werden."
                                         : "Autostart-Eintrag konnte nicht entfernt werden.");
    // A mark from the Task Manager would keep a switched-on entry off.
    HKEY approved = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, approvedKey, 0, KEY_SET_VALUE, &approved) == ERROR_SUCCESS) {
        // The result is ignored, as there is usually no mark to delete.
        RegDeleteValueW(approved, m_valueName.c_str());
        RegCloseKey(approved);
    }
}
