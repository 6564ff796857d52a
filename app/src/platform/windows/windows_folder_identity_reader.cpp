#include "windows_folder_identity_reader.h"

#include "win32_long_path.h"

#include <system_error>

#include <windows.h>

std::optional<FolderIdentity> WindowsFolderIdentityReader::read(const std::filesystem::path &path) const
{
    // No access rights asked for: reading the attributes needs none, so a folder the user may not list still
    // opens. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all; without
    // FILE_FLAG_OPEN_REPARSE_POINT a link is followed.
    HANDLE handle = CreateFileW(Win32LongPath::of(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw std::filesystem::filesystem_error("folder identity", path, std::error_code(int(error), std::system_category()));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL read = GetFileInformationByHandle(handle, &information);
    const DWORD error = read ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    if (!read)
        throw std::filesystem::filesystem_error("folder identity", path, std::error_code(int(error), std::system_category()));
    return FolderIdentity{std::uint64_t(information.dwVolumeSerialNumber),
                          (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}
