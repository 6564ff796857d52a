#include "platform/download_target.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char *what, const fs::path &path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void failAndRemove(const char *what, const fs::path &path, const fs::path &temporary)
{
    const int error = errno;
    ::unlink(temporary.c_str());
    fail(what, path, error);
}

// renameat2 with RENAME_NOREPLACE, called directly: glibc 2.36 has a wrapper, older ones do not.
int renameNoReplace(const fs::path &from, const fs::path &to)
{
#ifdef SYS_renameat2
    constexpr unsigned int noReplace = 1; // RENAME_NOREPLACE
    return int(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), noReplace));
#else
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

DownloadTarget::NameProblem DownloadTarget::nameProblem(const fs::path &root, const std::vector<fs::path> &parts)
{
    std::size_t length = root.native().size();
    for (const fs::path &part : parts) {
        const std::string &name = part.native();
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos
            || name.find('/') != std::string::npos)
            return NameProblem::NotAllowed;
        if (name.size() > NAME_MAX)
            return NameProblem::NameTooLong;
        length += 1 + name.size();
    }
    // PATH_MAX counts the terminating NUL.
    return length >= PATH_MAX ? NameProblem::PathTooLong : NameProblem::None;
}

DownloadTarget::Inspection DownloadTarget::inspect(const fs::path &root, const std::vector<fs::path> &parts)
{
    Inspection inspection;
    fs::path current = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        current /= parts[i];
        struct stat info{};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return inspection; // this and everything below it is still to be created
            if (errno == ENOTDIR) {
                inspection.blockedOnTheWay = true;
                return inspection;
            }
            fail("status", current, errno);
        }
        const bool last = i + 1 == parts.size();
        if (!last) {
            if (S_ISLNK(info.st_mode)) {
                inspection.blockedOnTheWay = inspection.linkOnTheWay = true;
                return inspection;
            }
            if (!S_ISDIR(info.st_mode)) {
                inspection.blockedOnTheWay = true;
                return inspection;
            }
            continue;
        }
        inspection.sizeBytes = std::int64_t(info.st_size);
        if (S_ISLNK(info.st_mode))
            inspection.target = Kind::Link;
        else if (S_ISDIR(info.st_mode))
            inspection.target = Kind::Folder;
        else if (S_ISREG(info.st_mode))
            inspection.target = Kind::File;
        else
            inspection.target = Kind::Other;
    }
    return inspection;
}

bool DownloadTarget::createFolders(const fs::path &root, const std::vector<fs::path> &parts)
{
    fs::path current = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        current /= parts[i];
        // mkdir never follows a link in its last component: a link there makes it fail with EEXIST.
        if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST)
            fail("create folder", current, errno);
        struct stat info{};
        if (::lstat(current.c_str(), &info) != 0)
            fail("status", current, errno);
        if (!S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

DownloadTarget::Commit DownloadTarget::commit(const fs::path &temporary, const fs::path &target, bool replace)
{
    if (replace) {
        struct stat info{};
        if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            ::unlink(temporary.c_str());
            return Commit::TargetIsLink;
        }
        // rename replaces a link at the target itself and never writes through one.
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            failAndRemove("rename", target, temporary);
        return Commit::Done;
    }
    if (renameNoReplace(temporary, target) == 0)
        return Commit::Done;
    if (errno == EEXIST) {
        ::unlink(temporary.c_str());
        return Commit::TargetAppeared;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        failAndRemove("rename", target, temporary);
    // A file system without RENAME_NOREPLACE: a hard link is refused as well when the name exists.
    if (::link(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            ::unlink(temporary.c_str());
            return Commit::TargetAppeared;
        }
        errno = error;
        failAndRemove("link", target, temporary);
    }
    ::unlink(temporary.c_str());
    return Commit::Done;
}
