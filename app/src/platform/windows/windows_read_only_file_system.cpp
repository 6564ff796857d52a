/*
 * Asks the volume that holds the path whether it is mounted read-only. False also stands for
 * "could not tell": either query failing gives it.
 */
#include "utils/local_file_exception.h"

#include <QDir>

#include <windows.h>

bool LocalFileException::isOnReadOnlyFileSystem(const QString &path)
{
    wchar_t volume[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), volume, MAX_PATH + 1))
        return false;
    DWORD flags = 0;
    return ::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)
        && (flags & FILE_READ_ONLY_VOLUME);
}
