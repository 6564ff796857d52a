#include "platform/local_folder_entry.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

[[noreturn]] void fail(const char *what, const std::filesystem::path &path, std::error_code error)
{
    throw std::filesystem::filesystem_error(what, path, error);
}

#ifdef _WIN32

std::int64_t millisSinceEpoch(const FILETIME &time)
{
    // FILETIME counts 100 ns steps since 1601-01-01; both sides of the subtraction are UTC.
    const std::int64_t ticks = std::int64_t((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    const std::int64_t sinceEpoch = ticks - 116444736000000000LL;
    return sinceEpoch / 10000 - (sinceEpoch % 10000 < 0 ? 1 : 0);
}

#else

// Closes the listing on every way out.
class OpenFolder final {
public:
    explicit OpenFolder(DIR *dir) : m_dir(dir) {}
    ~OpenFolder() { ::closedir(m_dir); }
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    DIR *get() const { return m_dir; }

private:
    DIR *m_dir;
};

#endif

} // namespace

std::vector<LocalFolderEntry> LocalFolderEntry::list(const std::filesystem::path &folder)
{
    std::vector<LocalFolderEntry> entries;
#ifdef _WIN32
    WIN32_FIND_DATAW data{};
    const std::filesystem::path pattern = folder / L"*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return entries;
        fail("cannot list folder", folder, std::error_code(int(error), std::system_category()));
    }
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..")
            continue;
        LocalFolderEntry entry;
        entry.name = std::filesystem::path(name);
        const bool reparse = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !reparse;
        constexpr DWORD notAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        entry.status.isRegularFile = (data.dwFileAttributes & notAFile) == 0;
        entry.status.sizeBytes = std::int64_t((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        entry.status.modifiedMsecs = millisSinceEpoch(data.ftLastWriteTime);
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES)
        fail("cannot list folder", folder, std::error_code(int(error), std::system_category()));
#else
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        fail("cannot list folder", folder, std::error_code(errno, std::generic_category()));
    const OpenFolder open(dir);
    const int fd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent *item = ::readdir(dir);
        if (!item) {
            if (errno != 0)
                fail("cannot list folder", folder, std::error_code(errno, std::generic_category()));
            break;
        }
        const std::string_view name(item->d_name);
        if (name == "." || name == "..")
            continue;
        LocalFolderEntry entry;
        entry.name = std::filesystem::path(name);
        if (item->d_type == DT_DIR) {
            entry.isFolder = true;
        } else if (item->d_type == DT_REG || item->d_type == DT_UNKNOWN) {
            // Not following a link that replaced the entry since the listing.
            struct stat info{};
            if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                fail("status", folder / entry.name, std::error_code(errno, std::generic_category()));
            }
            entry.isFolder = S_ISDIR(info.st_mode);
            entry.status.isRegularFile = S_ISREG(info.st_mode);
            entry.status.sizeBytes = std::int64_t(info.st_size);
            // tv_nsec is never negative, so this is the floor also before 1970.
            entry.status.modifiedMsecs = std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        }
        // Links, devices, pipes and sockets: entries that are neither folders nor files to read.
        entries.push_back(std::move(entry));
    }
#endif
    return entries;
}
