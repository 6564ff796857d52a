#include "platform/atomic_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

} // namespace

bool AtomicFile::open()
{
    // A file the user made read-only keeps its content: the rename below would replace it regardless.
    if (::access(QFile::encodeName(m_path).constData(), W_OK) != 0 && errno == EACCES) {
        fail(std::make_error_code(std::errc::permission_denied));
        return false;
    }
    QByteArray name = QFile::encodeName(m_path) + ".XXXXXX";
    const int fd = ::mkstemp(name.data()); // 0600, and never an existing file
    if (fd < 0) {
        fail(lastError());
        return false;
    }
    m_handle = fd;
    m_temporary = QFile::decodeName(name);
    return true;
}

bool AtomicFile::write(QByteArrayView bytes)
{
    if (m_handle < 0)
        return false;
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(int(m_handle), data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            fail(written < 0 ? lastError() : std::make_error_code(std::errc::no_space_on_device));
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool AtomicFile::commit()
{
    if (m_handle < 0)
        return false;
    // A file system may take the bytes into its cache and find out only now that they do not fit.
    if (::fsync(int(m_handle)) != 0) {
        fail(lastError());
        return false;
    }
    const int closed = ::close(int(m_handle));
    m_handle = -1;
    if (closed != 0) {
        fail(lastError());
        return false;
    }
    const QByteArray temporary = QFile::encodeName(m_temporary);
    const QByteArray target = QFile::encodeName(m_path);
    if (::rename(temporary.constData(), target.constData()) != 0) {
        fail(lastError());
        return false;
    }
    m_temporary.clear();
    // The rename itself is on disk only once the folder is.
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? target.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFile::discard()
{
    if (m_handle >= 0) {
        ::close(int(m_handle));
        m_handle = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
    }
}
