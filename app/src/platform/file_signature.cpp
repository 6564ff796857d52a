/*
 * Builds a signature from the system's metadata alone, through a handle on Windows and `stat`
 * elsewhere. Either branch gives nothing when its query fails.
 */
#include "platform/file_signature.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

std::optional<FileSignature> FileSignature::of(const QString &path)
{
#ifdef Q_OS_WIN
    // Asking for attributes only and sharing everything keeps this handle from blocking programs
    // that write, rename or delete the file meanwhile.
    HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!known)
        return std::nullopt;
    FileSignature signature;
    signature.device = info.dwVolumeSerialNumber;
    // The halves join into one number: high 1 and low 5 give 4294967301.
    signature.file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    signature.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    signature.modifiedNs = qint64((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) * 100;
    return signature;
#else
    struct stat status = {};
    // `stat` follows links, so a link yields its target's signature.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    FileSignature signature;
    signature.device = quint64(status.st_dev);
    signature.file = quint64(status.st_ino);
    signature.size = qint64(status.st_size);
    // 2 s and 5 ns become 2000000005.
    signature.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return signature;
#endif
}
