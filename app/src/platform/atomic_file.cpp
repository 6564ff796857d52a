#include "platform/atomic_file.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QRandomGenerator>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Windows' own codes, turned into the portable conditions callers test for.
std::error_code lastError()
{
    const DWORD code = ::GetLastError();
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_WRITE_PROTECT:
        return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    default:
        return {int(code), std::system_category()};
    }
}
#else
std::error_code lastError()
{
    return {errno, std::generic_category()};
}
#endif

} // namespace

AtomicFile::AtomicFile(QString path) : m_path(std::move(path)) {}

AtomicFile::~AtomicFile()
{
    discard();
}

QString AtomicFile::errorText() const
{
    return QString::fromStdString(m_error.message());
}

void AtomicFile::fail(std::error_code error)
{
    m_error = error ? error : std::make_error_code(std::errc::io_error);
    discard();
}

#ifdef Q_OS_WIN

bool AtomicFile::open()
{
    // A file the user made read-only keeps its content: the move below would replace it regardless.
    const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<const wchar_t *>(m_path.utf16()));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        fail(std::make_error_code(std::errc::permission_denied));
        return false;
    }
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString suffix;
        for (int i = 0; i < 6; ++i)
            suffix.append(QChar::fromLatin1(letters[QRandomGenerator::global()->bounded(62)]));
        const QString candidate = m_path + u'.' + suffix;
        HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(candidate.utf16()), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            m_handle = handle;
            m_temporary = candidate;
            return true;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) {
            fail(lastError());
            return false;
        }
    }
    fail(std::make_error_code(std::errc::file_exists));
    return false;
}

bool AtomicFile::write(QByteArrayView bytes)
{
    if (!m_handle)
        return false;
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const DWORD piece = DWORD(qMin<qsizetype>(left, 1 << 30));
        DWORD written = 0;
        if (!::WriteFile(m_handle, data, piece, &written, nullptr) || written == 0) {
            fail(lastError());
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool AtomicFile::commit()
{
    if (!m_handle)
        return false;
    if (!::FlushFileBuffers(m_handle)) {
        fail(lastError());
        return false;
    }
    const bool closed = ::CloseHandle(m_handle);
    m_handle = nullptr;
    if (!closed) {
        fail(lastError());
        return false;
    }
    if (!::MoveFileExW(reinterpret_cast<const wchar_t *>(m_temporary.utf16()),
                       reinterpret_cast<const wchar_t *>(m_path.utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail(lastError());
        return false;
    }
    m_temporary.clear();
    return true;
}

void AtomicFile::discard()
{
    if (m_handle) {
        ::CloseHandle(m_handle);
        m_handle = nullptr;
    }
    if (!m_temporary.isEmpty()) {
        ::DeleteFileW(reinterpret_cast<const wchar_t *>(m_temporary.utf16()));
        m_temporary.clear();
    }
}

#else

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
    m_fd = fd;
    m_temporary = QFile::decodeName(name);
    return true;
}

bool AtomicFile::write(QByteArrayView bytes)
{
    if (m_fd < 0)
        return false;
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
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
    if (m_fd < 0)
        return false;
    // A file system may take the bytes into its cache and find out only now that they do not fit.
    if (::fsync(m_fd) != 0) {
        fail(lastError());
        return false;
    }
    const int closed = ::close(m_fd);
    m_fd = -1;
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
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
    }
}

#endif

std::error_code AtomicFile::replace(const QString &path, QByteArrayView bytes)
{
    AtomicFile file(path);
    if (file.open() && file.write(bytes) && file.commit())
        return {};
    return file.error();
}
