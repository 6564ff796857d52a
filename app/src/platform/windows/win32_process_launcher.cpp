/*
 * Turns a program and its arguments into one command line and starts it without a shell. start is
 * the single place that creates a process; openFolder and openUrl choose the program and its
 * arguments and go through it. The functions that only return command lines use the same quoting,
 * so their text matches what would be started.
 */
#include "win32_process_launcher.h"

#include <cwctype>
#include <stdexcept>
#include <system_error>

namespace {

// Gives the Windows folder for true and the system folder inside it for false. A length of
// MAX_PATH or more is the size needed, with no path in the buffer.
std::wstring systemFolder(bool windowsFolder)
{
    wchar_t buffer[MAX_PATH];
    const UINT length = windowsFolder ? GetWindowsDirectoryW(buffer, MAX_PATH) : GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "system folder");
    return std::wstring(buffer, length);
}

// Closes a handle when it goes out of scope.
struct OwnedHandle {
    HANDLE handle;
    ~OwnedHandle()
    {
        if (handle)
            CloseHandle(handle);
    }
};

} // namespace

std::wstring Win32ProcessLauncher::quoteArgument(const std::wstring &argument)
{
    // An empty argument needs its quotes, or it would vanish from the command line and shift those
    // after it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;

    // Backslashes are literal except before a quote, where they escape: double those, then escape the quote.
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // One backslash before a quote becomes 1 * 2 + 1 = 3: two stand for the backslash, the
            // third escapes the quote.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows: backslashes in front of it must not escape it.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring Win32ProcessLauncher::commandLine(const std::wstring &program, const std::vector<std::wstring> &arguments)
{
    std::wstring line = quoteArgument(program);
    for (const std::wstring &argument : arguments)
        line += L' ' + quoteArgument(argument);
    return line;
}

std::wstring Win32ProcessLauncher::explorerPath()
{
    return systemFolder(true) + L"\\explorer.exe";
}

std::wstring Win32ProcessLauncher::rundll32Path()
{
    return systemFolder(false) + L"\\rundll32.exe";
}

std::wstring Win32ProcessLauncher::openFolderCommandLine(const std::wstring &folder)
{
    return commandLine(explorerPath(), {folder});
}

std::wstring Win32ProcessLauncher::openUrlCommandLine(const std::wstring &url)
{
    return commandLine(rundll32Path(), {L"url.dll,FileProtocolHandler", url});
}

std::optional<DWORD> Win32ProcessLauncher::start(const std::wstring &program,
                                                   const std::vector<std::wstring> &arguments, bool waitForExit)
{
    // CreateProcessW may write into the command line, so it gets a modifiable copy of its own. The
    // program appears in it again because the new process expects its own name as the first
    // argument.
    std::wstring line = commandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateProcessW");
    // Both handles belong to the caller and are closed on either return; closing them does not end
    // the process.
    OwnedHandle processHandle{process.hProcess};
    OwnedHandle threadHandle{process.hThread};
    if (!waitForExit)
        return std::nullopt;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    return exitCode;
}

void Win32ProcessLauncher::openFolder(const std::wstring &folder)
{
    // The exit code is dropped, so only a failed start is reported.
    start(explorerPath(), {folder}, true);
}

bool Win32ProcessLauncher::isWebUrl(const std::wstring &url)
{
    std::wstring scheme;
    for (const wchar_t c : url) {
        if (c == L':')
            break;
        scheme.push_back(static_cast<wchar_t>(std::towlower(c)));
    }
    // Without a colon the loop has taken in the whole text, so there is no scheme; an empty text
    // ends here too.
    if (scheme.size() == url.size())
        return false;
    const std::wstring rest = url.substr(scheme.size() + 1);
    return (scheme == L"http" || scheme == L"https") && rest.rfind(L"//", 0) == 0 && rest.size() > 2;
}

void Win32ProcessLauncher::openUrl(const std::wstring &url)
{
    if (!isWebUrl(url))
        throw std::invalid_argument("not an http or https URL");
    start(rundll32Path(), {L"url.dll,FileProtocolHandler", url}, false);
}
