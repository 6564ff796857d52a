/*
 * Reads a file's kind, size and write time by path, without opening a handle. A missing file or
 * parent folder is an ordinary answer, an empty result; any other failure throws with the system's
 * error code, so a refused path is not mistaken for a deleted one.
 */
#include "platform/local_file_status.h"

#include "platform/windows/win32_long_path.h"

#include <system_error>

#include <windows.h>

std::optional<LocalFileStatus> LocalFileStatus::read(const std::filesystem::path &path)
{
    LocalFileStatus status;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Win32LongPath::of(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw std::filesystem::filesystem_error("status", path, std::error_code(int(error), std::system_category()));
    }
    // The attributes are those of the path itself, so a symbolic link is not a regular file even
    // when its target is.
    constexpr DWORD notAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    status.isRegularFile = (data.dwFileAttributes & notAFile) == 0;
    status.sizeBytes = std::int64_t((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    // FILETIME counts 100 ns steps since 1601-01-01; both sides of the subtraction are UTC.
    const std::int64_t ticks = std::int64_t((std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    const std::int64_t sinceEpoch = ticks - 116444736000000000LL;
    // Division truncates towards zero, so a negative remainder takes one more off to round down.
    // For -15000 ticks, -1 becomes -2 ms; for -10000 the remainder is 0 and -1 stays.
    status.modifiedMsecs = sinceEpoch / 10000 - (sinceEpoch % 10000 < 0 ? 1 : 0);
    return status;
}
