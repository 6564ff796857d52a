/*
 * Reads type, size and modification time of one entry with a single system call, in a Windows
 * branch and a POSIX branch that fill the same fields. Both keep a missing entry, returned as
 * nullopt, apart from one that cannot be examined, which throws.
 */
#include "platform/local_file_status.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

std::optional<LocalFileStatus> LocalFileStatus::read(const std::filesystem::path &path)
{
    LocalFileStatus status;
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        // A missing parent folder means the entry is absent too.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw std::filesystem::filesystem_error("status", path, std::error_code(int(error), std::system_category()));
    }
    constexpr DWORD notAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    status.isRegularFile = (data.dwFileAttributes & notAFile) == 0;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    status.sizeBytes = std::int64_t((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    // FILETIME counts 100 ns steps since 1601-01-01; both sides of the subtraction are UTC.
    const std::int64_t ticks = std::int64_t((std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    const std::int64_t sinceEpoch = ticks - 116444736000000000LL;
    // Division truncates towards zero, so a negative remainder takes one more off: -1 tick gives
    // -1 ms, while -10000 ticks give exactly -1.
    status.modifiedMsecs = sinceEpoch / 10000 - (sinceEpoch % 10000 < 0 ? 1 : 0);
#else
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a parent in the path is no longer a folder, so the entry cannot exist
        // either.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw std::filesystem::filesystem_error("status", path, std::error_code(errno, std::generic_category()));
    }
    status.isRegularFile = S_ISREG(info.st_mode);
    status.sizeBytes = std::int64_t(info.st_size);
    // tv_nsec is never negative, so this is the floor also before 1970.
    status.modifiedMsecs = std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
#endif
    return status;
}
