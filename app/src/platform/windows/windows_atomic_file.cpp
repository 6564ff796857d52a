/*
 * Writes new content to a temporary file beside the target and moves it over the real name at the
 * end. The order is open, write as often as needed, then commit; write and commit return false
 * while m_handle is -1. discard closes and deletes what is left, and finds nothing to do after a
 * successful commit.
 */
#include "platform/atomic_file.h"

#include <QRandomGenerator>

#include <windows.h>

namespace {

// Windows' own codes, turned into the portable conditions callers test for.
std::error_code lastError()
{
    // Read before anything else, since a further system call could overwrite the code.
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
        // Codes without a match keep their Windows number in the system category.
        return {int(code), std::system_category()};
    }
}

} // namespace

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
        // Staying in the target's folder keeps the final move on one volume, where it is a rename
        // and not a copy.
        const QString candidate = m_path + u'.' + suffix;
        // CREATE_NEW refuses a name that is taken, so no existing file is overwritten, and share
        // mode 0 keeps other programs from opening the unfinished file.
        HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(candidate.utf16()), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            m_handle = qintptr(handle);
            m_temporary = candidate;
            return true;
        }
        // Only a name collision is worth another suffix; a missing folder or a full disk would
        // fail the same way each time.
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
    if (m_handle == -1)
        return false;
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const DWORD piece = DWORD(qMin<qsizetype>(left, 1 << 30));
        DWORD written = 0;
        if (!::WriteFile(HANDLE(m_handle), data, piece, &written, nullptr) || written == 0) {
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
    if (m_handle == -1)
        return false;
    // The content must reach the disk before the rename, or a power failure could leave the real
    // name on incomplete data.
    if (!::FlushFileBuffers(HANDLE(m_handle))) {
        fail(lastError());
        return false;
    }
    const bool closed = ::CloseHandle(HANDLE(m_handle));
    // Reset even when closing failed, so that discard does not close the same handle again.
    m_handle = -1;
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
    // The temporary name no longer exists; clearing it leaves discard nothing to delete.
    m_temporary.clear();
    return true;
}

void AtomicFile::discard()
{
    // Closing comes first because the file was opened without sharing, and deleting it would fail
    // while the handle is open.
    if (m_handle != -1) {
        ::CloseHandle(HANDLE(m_handle));
        m_handle = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::DeleteFileW(reinterpret_cast<const wchar_t *>(m_temporary.utf16()));
        m_temporary.clear();
    }
}
