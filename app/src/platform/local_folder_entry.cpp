/*
 * Lists a folder with the type, size and time of its entries, and checks or spells out names that
 * may not be valid text. The listing takes everything from the find data on Windows; elsewhere it
 * combines readdir with a status call relative to the open folder. isTextName() and shownName()
 * step through a name with the same length helper, which returns 0 where no valid character
 * starts, so the two agree on what is text.
 */
#include "platform/local_folder_entry.h"

#include <cstdio>
#include <system_error>
#include <type_traits>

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

std::string escaped(const char *format, unsigned int unit)
{
    char text[8];
    std::snprintf(text, sizeof text, format, unit);
    return text;
}

#ifdef _WIN32

// U+20AC takes the three-byte branch and becomes E2 82 AC. The caller must not pass a surrogate,
// which this would encode as invalid UTF-8.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The length of the surrogate pair at `i`, 1 for any other unit, 0 for an unpaired surrogate.
std::size_t textUnitsAt(const std::wstring &name, std::size_t i)
{
    const unsigned int unit = unsigned(name[i]);
    if (unit < 0xD800 || unit > 0xDFFF)
        return 1;
    // D83D followed by DE00 is a pair; DE00 alone, or D83D at the end of the name, falls through
    // to 0.
    if (unit <= 0xDBFF && i + 1 < name.size() && unsigned(name[i + 1]) >= 0xDC00 && unsigned(name[i + 1]) <= 0xDFFF)
        return 2;
    return 0;
}

#else

// The length of the UTF-8 sequence at `i`, 0 where no valid one starts (a stray or cut continuation byte,
// an overlong form, a surrogate or a code point above U+10FFFF).
std::size_t textBytesAt(const std::string &name, std::size_t i)
{
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by the
    // end of the name fails without a length check of its own.
    const auto byte = [&name](std::size_t at) { return at < name.size() ? unsigned(static_cast<unsigned char>(name[at])) : 0u; };
    const unsigned int lead = byte(i);
    const auto continuation = [&](std::size_t at, unsigned int low = 0x80, unsigned int high = 0xBF) {
        return byte(at) >= low && byte(at) <= high;
    };
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only start overlong forms of ASCII, so the range begins at C2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The second byte carries the limits: after E0 it must be at least A0, or the form is
        // overlong; after ED at most 9F, or it is a surrogate. ED A0 80 would be U+D800 and yields
        // 0.
        const unsigned int low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned int high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // The same for four bytes: F0 90 starts at U+10000, and F4 8F ends at U+10FFFF.
        const unsigned int low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned int high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

#endif

#ifdef _WIN32

std::int64_t millisSinceEpoch(const FILETIME &time)
{
    // FILETIME counts 100 ns steps since 1601-01-01; both sides of the subtraction are UTC.
    const std::int64_t ticks = std::int64_t((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    const std::int64_t sinceEpoch = ticks - 116444736000000000LL;
    // Rounds down before 1970 as well: -1 tick gives -1 ms, not 0.
    return sinceEpoch / 10000 - (sinceEpoch % 10000 < 0 ? 1 : 0);
}

#else

// Closes the listing on every way out.
class OpenFolder final {
public:
    // Takes ownership of `dir`, which must not be null.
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
        // A folder normally lists at least ".", but an empty drive root has no entries at all and
        // reports this error. A folder that does not exist gives ERROR_PATH_NOT_FOUND and throws.
        if (error == ERROR_FILE_NOT_FOUND)
            return entries;
        fail("cannot list folder", folder, std::error_code(int(error), std::system_category()));
    }
    do {
        // The view points into `data`, which the next FindNextFileW overwrites; the path built
        // from it below holds its own copy.
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..")
            continue;
        LocalFolderEntry entry;
        entry.name = std::filesystem::path(name);
        const bool reparse = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        // A junction has the directory bit as well as the reparse bit. Leaving it out keeps a walk
        // from entering it and perhaps going round in circles.
        entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !reparse;
        constexpr DWORD notAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        entry.status.isRegularFile = (data.dwFileAttributes & notAFile) == 0;
        entry.status.sizeBytes = std::int64_t((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        entry.status.modifiedMsecs = millisSinceEpoch(data.ftLastWriteTime);
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    // Read before FindClose, which may replace the last error.
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES)
        fail("cannot list folder", folder, std::error_code(int(error), std::system_category()));
#else
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        fail("cannot list folder", folder, std::error_code(errno, std::generic_category()));
    const OpenFolder open(dir);
    // The descriptor belongs to `dir` and is closed with it, so it must not be closed separately.
    const int fd = ::dirfd(dir);
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared every round because the calls in between may have set it.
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
        // The listing already names the type, which saves a status call; the folder's `status`
        // keeps its defaults.
        if (item->d_type == DT_DIR) {
            // Some file systems do not report a type. DT_UNKNOWN may therefore turn out to be a
            // folder or a link, and the status call decides.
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

bool LocalFolderEntry::isTextName(const std::filesystem::path &name)
{
    const auto &text = name.native();
    for (std::size_t i = 0; i < text.size();) {
#ifdef _WIN32
        const std::size_t length = textUnitsAt(text, i);
#else
        const std::size_t length = textBytesAt(text, i);
#endif
        // Returning here also keeps the loop from standing still on a length of 0. An empty name
        // has nothing invalid and counts as text.
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string LocalFolderEntry::shownName(const std::filesystem::path &name)
{
    const auto &text = name.native();
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Made unsigned at its own width first: where char is signed, byte E9 would otherwise
        // widen to FFFFFFE9 and be escaped with eight digits.
        const unsigned int unit = unsigned(std::make_unsigned_t<std::filesystem::path::value_type>(text[i]));
#ifdef _WIN32
        const std::size_t length = textUnitsAt(text, i);
        if (length == 0) {
            shown += escaped("\\u%04X", unit);
            ++i;
            continue;
        }
        char32_t c = unit;
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (length == 2)
            c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(unsigned(text[i + 1])) - 0xDC00);
        if (c < 0x20 || c == 0x7F)
            shown += escaped("\\x%02X", unsigned(c));
        else
            appendUtf8(shown, c);
#else
        const std::size_t length = textBytesAt(text, i);
        // One byte is escaped at a time and the next is tried afresh, so a cut sequence E2 82
        // shows as \xE2\x82 and valid text after it stays readable. Control characters are valid
        // UTF-8 and need their own test.
        if (length == 0 || unit < 0x20 || unit == 0x7F) {
            shown += escaped("\\x%02X", unit);
            ++i;
            continue;
        }
        shown.append(text, i, length);
#endif
        i += length == 0 ? 1 : length;
    }
    return shown;
}
