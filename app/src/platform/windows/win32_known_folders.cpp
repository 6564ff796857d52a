/*
 * Builds the path of the preferences folder from the shell's roaming folder and two strings of a
 * module's version resource. preferencesFolder asks for the roaming folder first and gives up
 * without it, then passes each name through sanitizeFolderName before appending it. Nothing here
 * creates the two subfolders.
 */
#include "win32_known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cwctype>
#include <vector>

namespace {

std::wstring runningProgramPath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A result that fills the whole buffer means the path was cut, so the buffer doubles (260,
        // 520, 1040) until there is room to spare.
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::optional<std::wstring> Win32KnownFolders::roamingAppData()
{
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<std::wstring> folder;
    if (SUCCEEDED(result) && path && *path)
        folder = std::wstring(path);
    // The shell allocates the string and the caller frees it, after a failed call as well; freeing
    // null does nothing.
    CoTaskMemFree(path);
    return folder;
}

std::wstring Win32KnownFolders::versionString(const std::wstring &modulePath, const std::wstring &name)
{
    const std::wstring path = modulePath.empty() ? runningProgramPath() : modulePath;
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &unused);
    if (size == 0)
        return {};
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return {};

    struct Translation {
        WORD language;
        WORD codePage;
    };
    // VerQueryValueW hands out pointers into block, so this one and value below hold only while
    // block lives; the returned text is a copy.
    Translation *translations = nullptr;
    UINT translationsSize = 0;
    // Stays in use when the block lists no translation; the query then starts with
    // \StringFileInfo\040904e4\.
    Translation translation{0x0409, 0x04e4};
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                       &translationsSize)
        && translationsSize >= sizeof(Translation))
        translation = translations[0];

    wchar_t query[64];
    swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\", translation.language, translation.codePage);
    const std::wstring subBlock = query + name;
    wchar_t *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), subBlock.c_str(), reinterpret_cast<void **>(&value), &length) || !value)
        return {};
    std::wstring text(value, length);
    // The reported length counts the terminating null, which would otherwise end up inside the
    // path.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

std::wstring Win32KnownFolders::companyName(const std::wstring &modulePath)
{
    return versionString(modulePath, L"CompanyName");
}

std::wstring Win32KnownFolders::productName(const std::wstring &modulePath)
{
    return versionString(modulePath, L"ProductName");
}

std::wstring Win32KnownFolders::sanitizeFolderName(const std::wstring &name)
{
    static const std::wstring forbidden = L"<>:\"/\\|?*";
    std::wstring result;
    result.reserve(name.size());
    for (const wchar_t c : name)
        result.push_back(c < 32 || forbidden.find(c) != std::wstring::npos ? L'_' : c);
    // White space goes first so that a point behind it is reached: "Acme. " becomes "Acme." and
    // then "Acme". A name of points alone, such as "..", ends up empty.
    while (!result.empty() && std::iswspace(result.back()))
        result.pop_back();
    while (!result.empty() && result.back() == L'.')
        result.pop_back();
    if (result.size() > 255)
        result.resize(255);
    return result;
}

std::optional<std::wstring> Win32KnownFolders::preferencesFolder(const std::wstring &modulePath)
{
    std::optional<std::wstring> folder = roamingAppData();
    if (!folder)
        return std::nullopt;
    for (const std::wstring &name : {companyName(modulePath), productName(modulePath)}) {
        const std::wstring safe = sanitizeFolderName(name);
        // A missing name adds no level, so with both missing the result is the roaming folder
        // itself.
        if (!safe.empty())
            *folder += L'\\' + safe;
    }
    return folder;
}
