#include "platform/download_target.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <dirent.h>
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

// The name with the case of each ASCII letter swapped; the same name when it has no letter.
std::string caseSwapped(const std::string &name)
{
    std::string swapped = name;
    for (char &c : swapped) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::islower(byte))
            c = char(std::toupper(byte));
        else if (std::isupper(byte))
            c = char(std::tolower(byte));
    }
    return swapped;
}

// Whether `name` and its case-swapped twin in `folder` are one file; nullopt when `name` cannot be read.
std::optional<bool> sameUnderSwappedCase(const fs::path &folder, const std::string &name)
{
    struct stat original{};
    if (::lstat((folder / name).c_str(), &original) != 0)
        return std::nullopt;
    struct stat twin{};
    if (::lstat((folder / caseSwapped(name)).c_str(), &twin) != 0)
        return false;
    return original.st_dev == twin.st_dev && original.st_ino == twin.st_ino;
}

// Places `temporary` at `target` where neither RENAME_NOREPLACE nor hard links exist: the name is taken
// first by an empty file made only if the name is free, and that file alone is then replaced. Should
// anything else stand there by then (the user wrote into it, or replaced it), it stays.
DownloadTarget::Commit placeThroughPlaceholder(const fs::path &temporary, const fs::path &target)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            ::unlink(temporary.c_str());
            return DownloadTarget::Commit::TargetAppeared;
        }
        failAndRemove("create", target, temporary);
    }
    struct stat made{};
    const bool statted = ::fstat(fd, &made) == 0;
    const int statError = errno;
    ::close(fd);
    if (!statted) {
        ::unlink(target.c_str());
        errno = statError;
        failAndRemove("status", target, temporary);
    }
    struct stat now{};
    if (::lstat(target.c_str(), &now) != 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino
        || now.st_size != 0) {
        ::unlink(temporary.c_str());
        return DownloadTarget::Commit::TargetAppeared;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        errno = error;
        failAndRemove("rename", target, temporary);
    }
    return DownloadTarget::Commit::Done;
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
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return Commit::Done;
    }
    if (errno == EEXIST) {
        ::unlink(temporary.c_str());
        return Commit::TargetAppeared;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS && errno != EMLINK)
        failAndRemove("link", target, temporary);
    // Nor hard links (FAT drivers, many network shares).
    return placeThroughPlaceholder(temporary, target);
}

bool DownloadTarget::foldsCase(const fs::path &folder)
{
    // A name already there tells without writing anything.
    if (DIR *dir = ::opendir(folder.c_str())) {
        std::optional<bool> answer;
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || caseSwapped(name) == name)
                continue;
            answer = sameUnderSwappedCase(folder, name);
            if (answer)
                break;
        }
        ::closedir(dir);
        if (answer)
            return *answer;
    }
    // Else a hidden file of a download's kind, which the scan and the watcher pass over, made for a moment.
    std::random_device random;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08x%08x", random(), random());
    const std::string probe = std::string(".vellumix-") + hex + ".part";
    const int fd = ::open((folder / probe).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    const bool folds = sameUnderSwappedCase(folder, probe).value_or(false);
    ::unlink((folder / probe).c_str());
    return folds;
}

bool DownloadTarget::takesName(const fs::path &folder, const fs::path &name)
{
    const std::string &text = name.native();
    bool risky = !text.empty() && (text.back() == ' ' || text.back() == '.');
    for (const char c : text)
        risky = risky || static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos;
    if (!risky)
        return true;
    const fs::path probe = folder / name;
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    // Something appeared at the name: the name itself is fine, and the placing step decides about it.
    if (errno == EEXIST)
        return true;
    if (isNameRefusal(std::error_code(errno, std::generic_category())))
        return false;
    fail("create", probe, errno);
}

bool DownloadTarget::isNameRefusal(std::error_code error)
{
    return error.category() == std::generic_category()
        && (error.value() == EINVAL || error.value() == ENAMETOOLONG || error.value() == EILSEQ);
}

bool DownloadTarget::isBusy(std::error_code error)
{
    return error.category() == std::generic_category() && (error.value() == EBUSY || error.value() == ETXTBSY);
}
