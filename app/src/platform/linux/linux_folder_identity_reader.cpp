/*
 * Identifies a folder by device and inode, so two paths to one folder give the same pair. A
 * missing path gives nullopt; other errors throw, so an unreachable folder is not taken for an
 * absent one.
 */
#include "platform/linux/linux_folder_identity_reader.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

std::optional<FolderIdentity> LinuxFolderIdentityReader::read(const std::filesystem::path &path) const
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw std::filesystem::filesystem_error("folder identity", path, std::error_code(errno, std::generic_category()));
    }
    return FolderIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}
