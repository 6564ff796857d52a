#pragma once

#include <optional>
#include <string>

// The roaming application-data folder and the names of the program's version block, which together give
// the folder of the preferences file.
//
// WindowsKnownFolders is the KnownFolders over it.
class Win32KnownFolders final {
public:
    static std::optional<std::wstring> roamingAppData();
    // From the version block of the given module (the running program when empty); empty when missing.
    static std::wstring companyName(const std::wstring &modulePath = {});
    static std::wstring productName(const std::wstring &modulePath = {});
    // A string of the first translation of the version block, e.g. L"FileVersion"; empty when missing.
    static std::wstring versionString(const std::wstring &modulePath, const std::wstring &name);

    // Characters Windows forbids in file names become "_", trailing white space and then trailing points
    // are dropped, and the result is cut to 255 characters.
    static std::wstring sanitizeFolderName(const std::wstring &name);
    // Roaming application data, company name, product name; absent when the roaming folder is unknown.
    static std::optional<std::wstring> preferencesFolder(const std::wstring &modulePath = {});
};
