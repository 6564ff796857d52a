/*
 * Holds an exclusive lock on one byte of a file, with the handle and m_locked as its state. A
 * failed attempt to lock keeps the handle for the next take; unlock closes it.
 */
#include "platform/file_lock.h"

#include <windows.h>

bool FileLock::take(bool wait)
{
    if (m_locked)
        return true;
    m_error.clear();
    if (m_handle == -1) {
        HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(m_path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            m_error = {int(::GetLastError()), std::system_category()};
            return false;
        }
        m_handle = qintptr(handle);
    }
    // Zeroed, this means offset 0; unlock must name the same one-byte range. The byte need not
    // exist, so an empty file can be locked.
    OVERLAPPED at = {};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!::LockFileEx(HANDLE(m_handle), flags, 0, 1, 0, &at)) {
        const DWORD code = ::GetLastError();
        // A lock held elsewhere leaves m_error clear, which tells it from a real failure.
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING)
            m_error = {int(code), std::system_category()};
        return false;
    }
    m_locked = true;
    return true;
}

void FileLock::unlock()
{
    if (m_locked) {
        OVERLAPPED at = {};
        ::UnlockFileEx(HANDLE(m_handle), 0, 1, 0, &at);
        m_locked = false;
    }
    if (m_handle != -1) {
        ::CloseHandle(HANDLE(m_handle));
        m_handle = -1;
    }
}
