#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// Starts programs with CreateProcessW and a command line quoted so that the program's argument parser
// gives back exactly the arguments handed in. Never through a command shell.
//
// WindowsFolderSystem and WindowsUrlOpener start Explorer and the URL handler through it.
class Win32ProcessLauncher final {
public:
    static std::wstring quoteArgument(const std::wstring &argument);
    static std::wstring commandLine(const std::wstring &program, const std::vector<std::wstring> &arguments);

    // Full paths inside the Windows folder, so that no program of the same name elsewhere on the search path
    // is started instead.
    static std::wstring explorerPath();
    static std::wstring rundll32Path();
    static std::wstring openFolderCommandLine(const std::wstring &folder);
    static std::wstring openUrlCommandLine(const std::wstring &url);

    // Starts the program; with waitForExit, waits for its end and gives its exit code. Throws
    // std::system_error when the program cannot be started.
    static std::optional<DWORD> start(const std::wstring &program, const std::vector<std::wstring> &arguments,
                                      bool waitForExit);

    // Explorer with the folder as its one argument; waits for Explorer to end.
    static void openFolder(const std::wstring &folder);
    // The shell's URL handler for an absolute http or https URL; does not wait. Other schemes are refused
    // with std::invalid_argument: the handler would run a local program named by the URL.
    static void openUrl(const std::wstring &url);
    static bool isWebUrl(const std::wstring &url);
};
