/*
 * Lists a folder in one pass and turns its names into text fit for display. Each entry takes its
 * status from the find data, so no file is opened or queried again. Windows names are sequences of
 * UTF-16 units that need not be valid text: isTextName tells whether a name is, and shownName
 * makes any name printable by escaping what is not. Both step through the name with textUnitsAt,
 * so they agree on what counts as broken.
 */
#include "platform/local_folder_entry.h"

#include "platform/windows/win32_long_path.h"

#include <cstdio>
#include <system_error>
#include <type_traits>

#include <windows.h>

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

// Writes one code point in 1 to 4 bytes. U+20AC falls in the three-byte range and becomes E2 82
// AC. The caller must not pass a surrogate, which would give invalid UTF-8; shownName escapes
// those first.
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
    // Only a high surrogate followed by a low one is a pair. A low surrogate in first place, or a
    // high one at the end of the name, falls through to 0.
    if (unit <= 0xDBFF && i + 1 < name.size() && unsigned(name[i + 1]) >= 0xDC00 && unsigned(name[i + 1]) <= 0xDFFF)
        return 2;
    return 0;
}

std::int64_t millisSinceEpoch(const FILETIME &time)
{
    // FILETIME counts 100 ns steps since 1601-01-01; both sides of the subtraction are UTC.
    const std::int64_t ticks = std::int64_t((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    const std::int64_t sinceEpoch = ticks - 116444736000000000LL;
    // Rounds down for times before 1970 too: -1 tick gives -1 ms, where plain division would give
    // 0.
    return sinceEpoch / 10000 - (sinceEpoch % 10000 < 0 ? 1 : 0);
}

} // namespace

std::vector<LocalFolderEntry> LocalFolderEntry::list(const std::filesystem::path &folder)
{
    std::vector<LocalFolderEntry> entries;
    WIN32_FIND_DATAW data{};
    const std::filesystem::path pattern = folder / L"*";
    HANDLE find = FindFirstFileExW(Win32LongPath::of(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A drive root with nothing in it has not even a "." entry, so no match means an empty
        // list. A missing folder reports ERROR_PATH_NOT_FOUND and throws.
        if (error == ERROR_FILE_NOT_FOUND)
            return entries;
        fail("cannot list folder", folder, std::error_code(int(error), std::system_category()));
    }
    do {
        const std::wstring_view name(data.cFileName);
        // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
        if (name == L"." || name == L"..")
            continue;
        LocalFolderEntry entry;
        // The name is copied out here, before the next FindNextFileW overwrites the buffer that
        // the view points into.
        entry.name = std::filesystem::path(name);
        const bool reparse = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        // A junction or a link to a folder is neither a folder nor a regular file here, so a walk
        // that descends by isFolder does not follow it out of the tree or into a loop.
        entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !reparse;
        constexpr DWORD notAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        entry.status.isRegularFile = (data.dwFileAttributes & notAFile) == 0;
        entry.status.sizeBytes = std::int64_t((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        entry.status.modifiedMsecs = millisSinceEpoch(data.ftLastWriteTime);
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    // Read before FindClose, which may change the last error. Any end but ERROR_NO_MORE_FILES
    // throws, so a partly read folder is not returned as a complete one.
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES)
        fail("cannot list folder", folder, std::error_code(int(error), std::system_category()));
    return entries;
}

const char *LocalFolderEntry::nameEncoding()
{
    return "UTF-16";
}

// False as soon as one unpaired surrogate is found; an empty name counts as text.
bool LocalFolderEntry::isTextName(const std::filesystem::path &name)
{
    const auto &text = name.native();
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = textUnitsAt(text, i);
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
        const unsigned int unit = unsigned(std::make_unsigned_t<std::filesystem::path::value_type>(text[i]));
        const std::size_t length = textUnitsAt(text, i);
        if (length == 0) {
            // An unpaired surrogate has no UTF-8 form, so its unit is shown as hex digits, and the
            // scan moves on by that single unit.
            shown += escaped("\\u%04X", unit);
            ++i;
            continue;
        }
        char32_t c = unit;
        // Each half of the pair carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        if (length == 2)
            c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(unsigned(text[i + 1])) - 0xDC00);
        // Control characters would disturb a log or a terminal: a line feed is shown as \x0A.
        if (c < 0x20 || c == 0x7F)
            shown += escaped("\\x%02X", unsigned(c));
        else
            appendUtf8(shown, c);
        i += length == 0 ? 1 : length;
    }
    return shown;
}
