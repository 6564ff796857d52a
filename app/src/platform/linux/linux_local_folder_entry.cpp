/*
 * Lists the direct entries of one folder and turns their raw byte names into something that can be
 * shown. list() reads the directory once, leaves out entries that vanish meanwhile and throws on
 * other errors. isTextName() and shownName() both step through a name with textBytesAt(), so the
 * bytes that make the first say no are those the second escapes, besides control characters.
 */
#include "platform/local_folder_entry.h"

#include <cstdio>
#include <system_error>
#include <type_traits>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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

// The length of the UTF-8 sequence at `i`, 0 where no valid one starts (a stray or cut continuation byte,
// an overlong form, a surrogate or a code point above U+10FFFF).
std::size_t textBytesAt(const std::string &name, std::size_t i)
{
    // Past the end a byte reads as 0, which is no continuation byte, so a sequence cut off by the
    // end of the name is refused without separate bounds checks.
    const auto byte = [&name](std::size_t at) { return at < name.size() ? unsigned(static_cast<unsigned char>(name[at])) : 0u; };
    const unsigned int lead = byte(i);
    const auto continuation = [&](std::size_t at, unsigned int low = 0x80, unsigned int high = 0xBF) {
        return byte(at) >= low && byte(at) <= high;
    };
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only begin overlong forms and 80 to BF are continuation bytes, so as lead
    // bytes they all reach the final 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The second byte has a narrower range after two leads: E0 needs at least A0 (no overlong
        // forms), ED at most 9F (no surrogates). E2 82 AC gives 3, ED A0 80 gives 0.
        const unsigned int low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned int high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 needs at least 90 against overlong forms, and F4 at most 8F to stay within U+10FFFF.
        const unsigned int low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned int high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

// Closes the listing on every way out.
class OpenFolder final {
public:
    // Takes ownership of `dir`, which must not be null: the destructor closes it unchecked.
    explicit OpenFolder(DIR *dir) : m_dir(dir) {}
    ~OpenFolder() { ::closedir(m_dir); }
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    DIR *get() const { return m_dir; }

private:
    DIR *m_dir;
};

} // namespace

std::vector<LocalFolderEntry> LocalFolderEntry::list(const std::filesystem::path &folder)
{
    std::vector<LocalFolderEntry> entries;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        fail("cannot list folder", folder, std::error_code(errno, std::generic_category()));
    const OpenFolder open(dir);
    // Belongs to the directory stream and is closed with it, so it must not be closed separately.
    const int fd = ::dirfd(dir);
    for (;;) {
        // Cleared on each round: an fstatat that failed with ENOENT would otherwise make the
        // normal end look like a read error.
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
        // A folder known from d_type needs no stat, so its status keeps the defaults. DT_UNKNOWN
        // comes from file systems that report no type, and there the stat decides.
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
    return entries;
}

const char *LocalFolderEntry::nameEncoding()
{
    return "UTF-8";
}

bool LocalFolderEntry::isTextName(const std::filesystem::path &name)
{
    const auto &text = name.native();
    // An empty name passes, as no byte in it is invalid.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = textBytesAt(text, i);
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
        // Made unsigned at its own width first: where char is signed, byte FF would otherwise
        // widen to FFFFFFFF and print eight digits.
        const unsigned int unit = unsigned(std::make_unsigned_t<std::filesystem::path::value_type>(text[i]));
        const std::size_t length = textBytesAt(text, i);
        // Control characters are valid UTF-8 but are escaped too: a newline becomes \x0A. A
        // backslash in the name stays as it is, so the result is for display and cannot be
        // reliably turned back into the name.
        if (length == 0 || unit < 0x20 || unit == 0x7F) {
            shown += escaped("\\x%02X", unit);
            ++i;
            continue;
        }
        shown.append(text, i, length);
        i += length == 0 ? 1 : length;
    }
    return shown;
}
