/*
 * Reads type, size and modification time with lstat, so a link is described as itself and does not
 * count as a regular file. A missing path gives nullopt, other errors throw. Times are cut to
 * milliseconds: 5 s and 1,999,999 ns give 5001.
 */
#include "platform/local_file_status.h"

#include <system_error>

#include <cerrno>
#include <sys/stat.h>

std::optional<LocalFileStatus> LocalFileStatus::read(const std::filesystem::path &path)
{
    LocalFileStatus status;
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw std::filesystem::filesystem_error("status", path, std::error_code(errno, std::generic_category()));
    }
    status.isRegularFile = S_ISREG(info.st_mode);
    status.sizeBytes = std::int64_t(info.st_size);
    // tv_nsec is never negative, so this is the floor also before 1970.
    status.modifiedMsecs = std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return status;
}
