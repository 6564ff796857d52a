/*
 * Holds an exclusive flock on a file that is created when absent, keeping the descriptor open
 * between tries.
 */
#include "platform/file_lock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool FileLock::take(bool wait)
{
    if (m_locked)
        return true;
    m_error.clear();
    if (m_handle < 0) {
        m_handle = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_handle < 0) {
            m_error = {errno, std::generic_category()};
            return false;
        }
    }
    int result = 0;
    do
        result = ::flock(int(m_handle), LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        // EWOULDBLOCK means someone else holds the lock: the result is false with m_error empty,
        // which tells contention from a real failure.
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
        ::flock(int(m_handle), LOCK_UN);
        m_locked = false;
    }
    // Checked apart from m_locked, since a refused try leaves the descriptor open.
    if (m_handle >= 0) {
        ::close(int(m_handle));
        m_handle = -1;
    }
}
