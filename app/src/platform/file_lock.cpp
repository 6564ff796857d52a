#include "platform/file_lock.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

FileLock::FileLock(QString path) : m_path(std::move(path)) {}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::lock()
{
    return take(true);
}

bool FileLock::tryLock()
{
    return take(false);
}

#ifdef Q_OS_WIN

bool FileLock::take(bool wait)
{
    if (m_locked)
        return true;
    m_error.clear();
    if (!m_handle) {
        HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(m_path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            m_error = {int(::GetLastError()), std::system_category()};
            return false;
        }
        m_handle = handle;
    }
    OVERLAPPED at = {};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!::LockFileEx(m_handle, flags, 0, 1, 0, &at)) {
        const DWORD code = ::GetLastError();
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
        ::UnlockFileEx(m_handle, 0, 1, 0, &at);
        m_locked = false;
    }
    if (m_handle) {
        ::CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

#else

bool FileLock::take(bool wait)
{
    if (m_locked)
        return true;
    m_error.clear();
    if (m_fd < 0) {
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = {errno, std::generic_category()};
            return false;
        }
    }
    int result = 0;
    do
        result = ::flock(m_fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno != EWOULDBLOCK)
            m_error = {errno, std::generic_category()};
        return false;
    }
    m_locked = true;
    return true;
}

void FileLock::unlock()
{
    if (m_locked) {
        ::flock(m_fd, LOCK_UN);
        m_locked = false;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

#endif
