/*
 * Takes a file's signature from one open handle, so all its fields describe the same file even if
 * the path is renamed meanwhile. A path that cannot be opened or queried gives an empty result,
 * whatever the reason.
 */
#include "platform/file_signature.h"

#include <windows.h>

std::optional<FileSignature> FileSignature::of(const QString &path)
{
    // All three share modes let other programs go on reading, writing, renaming or deleting the
    // file while it is open here.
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
    signature.file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    signature.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    signature.modifiedNs = qint64((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) * 100;
    return signature;
}
