#include "platform/download_target.h"

#include "win32_long_path.h"

#include <windows.h>

#include <array>
#include <cwctype>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char *what, const fs::path &path, DWORD error)
{
    throw fs::filesystem_error(what, path, std::error_code(int(error), std::system_category()));
}

bool isReservedDeviceName(const std::wstring &name)
{
    // The device names count with any extension ("nul.txt") and with spaces before it.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (auto &c : stem)
        c = wchar_t(std::towupper(c));
    static const std::array<const wchar_t *, 4> plain = {L"CON", L"PRN", L"AUX", L"NUL"};
    for (const wchar_t *reserved : plain)
        if (stem == reserved)
            return true;
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0))
        return stem[3] >= L'0' && stem[3] <= L'9';
    return false;
}

bool isForbidden(wchar_t c)
{
    return c < 32 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos;
}

} // namespace

DownloadTarget::NameProblem DownloadTarget::nameProblem(const fs::path &root, const std::vector<fs::path> &parts)
{
    std::size_t length = root.native().size();
    for (const fs::path &part : parts) {
        const std::wstring &name = part.native();
        if (name.empty() || name == L"." || name == L"..")
            return NameProblem::NotAllowed;
        for (const wchar_t c : name)
            if (isForbidden(c))
                return NameProblem::NotAllowed;
        if (name.back() == L'.' || name.back() == L' ' || isReservedDeviceName(name))
            return NameProblem::NotAllowed;
        if (name.size() > 255)
            return NameProblem::NameTooLong;
        length += 1 + name.size();
    }
    // The longest path the wide API takes, counting the terminating NUL.
    return length >= 32767 ? NameProblem::PathTooLong : NameProblem::None;
}

DownloadTarget::Inspection DownloadTarget::inspect(const fs::path &root, const std::vector<fs::path> &parts)
{
    Inspection inspection;
    fs::path current = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        current /= parts[i];
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // Reports the attributes of a reparse point itself, never of what it points to.
        if (!GetFileAttributesExW(Win32LongPath::of(current).c_str(), GetFileExInfoStandard, &data)) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return inspection;
            fail("status", current, error);
        }
        const DWORD attributes = data.dwFileAttributes;
        const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (i + 1 < parts.size()) {
            if (isLink || !isFolder) {
                inspection.blockedOnTheWay = true;
                inspection.linkOnTheWay = isLink;
                return inspection;
            }
            continue;
        }
        inspection.sizeBytes = std::int64_t((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        if (isLink)
            inspection.target = Kind::Link;
        else if (isFolder)
            inspection.target = Kind::Folder;
        else if (attributes & FILE_ATTRIBUTE_DEVICE)
            inspection.target = Kind::Other;
        else
            inspection.target = Kind::File;
    }
    return inspection;
}

bool DownloadTarget::createFolders(const fs::path &root, const std::vector<fs::path> &parts)
{
    fs::path current = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        current /= parts[i];
        if (!CreateDirectoryW(Win32LongPath::of(current).c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS)
                fail("create folder", current, error);
        }
        const DWORD attributes = GetFileAttributesW(Win32LongPath::of(current).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            fail("status", current, GetLastError());
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
    }
    return true;
}

DownloadTarget::Commit DownloadTarget::commit(const fs::path &temporary, const fs::path &target, bool replace)
{
    if (replace) {
        const DWORD attributes = GetFileAttributesW(Win32LongPath::of(target).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            DeleteFileW(Win32LongPath::of(temporary).c_str());
            return Commit::TargetIsLink;
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything holds the name.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(Win32LongPath::of(temporary).c_str(), Win32LongPath::of(target).c_str(), flags))
        return Commit::Done;
    const DWORD error = GetLastError();
    if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
        DeleteFileW(Win32LongPath::of(temporary).c_str());
        return Commit::TargetAppeared;
    }
    DeleteFileW(Win32LongPath::of(temporary).c_str());
    fail("rename", target, error);
}

bool DownloadTarget::foldsCase(const fs::path &)
{
    // Windows finds names whatever their case on every drive it offers a sync folder on; a folder set to
    // tell case apart is rare, and taking it for one that folds only skips a twin that could have been kept.
    return true;
}

bool DownloadTarget::isNameRefusal(std::error_code error)
{
    if (error.category() != std::system_category())
        return false;
    switch (DWORD(error.value())) {
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
        return true;
    default:
        return false;
    }
}

bool DownloadTarget::isBusy(std::error_code error)
{
    if (error.category() != std::system_category())
        return false;
    switch (DWORD(error.value())) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    // A file another program has open without sharing its deletion cannot be replaced, and Windows says
    // so as access denied (a read-only file answers the same; it is skipped and tried again alike).
    case ERROR_ACCESS_DENIED:
        return true;
    default:
        return false;
    }
}

bool DownloadTarget::takesName(const fs::path &, const fs::path &)
{
    // What Windows refuses in a name, nameProblem already refused.
    return true;
}
