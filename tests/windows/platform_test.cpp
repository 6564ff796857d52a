// The Windows platform services: data protection, processes, the home directory, the folder dialog and
// the app theme, and the file status the scan reads.

#include "platform/download_target.h"
#include "platform/local_file_status.h"
#include "platform/local_folder_entry.h"
#include "platform/protected_text.h"
#include "fake_engine.h"
#include "win32_appearance.h"
#include "win32_data_protection.h"
#include "windows_folder_identity_reader.h"
#include "win32_folder_picker.h"
#include "win32_home_directory.h"
#include "win32_long_path.h"
#include "win32_process_launcher.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <system_error>

// `decode` has three outcomes that callers must keep apart: the bytes, no value for text without
// the exact lower-case prefix, and an empty string for text that has the prefix but broken Base64.
// Bare "vxp1:" also gives empty bytes, being the encoding of nothing.
TEST(ProtectedText, EncodesAsPrefixedBase64AndTellsProtectedFormApart)
{
    // The last vector covers a zero byte and both special Base64 characters: 00 FF FE splits into
    // the six-bit values 0, 15, 63 and 62, which are "AP/+". Its length is given because a plain C
    // string would end at the zero.
    const std::vector<std::pair<std::string, std::string>> vectors{
        {"", "vxp1:"},         {"f", "vxp1:Zg=="},         {"fo", "vxp1:Zm8="},
        {"foo", "vxp1:Zm9v"},  {"foobar", "vxp1:Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "vxp1:AP/+"},
    };
    for (const auto &[bytes, text] : vectors) {
        EXPECT_EQ(ProtectedText::encode(bytes), text);
        EXPECT_EQ(ProtectedText::decode(text), bytes);
    }
    // Not in protected form: taken as it is by the caller.
    for (const char *clear : {"", "vxp1", "VXP1:Zm9v", "eyJhbGciOiJIUzI1NiJ9.e30.sig"})
        EXPECT_EQ(ProtectedText::decode(clear), std::nullopt) << clear;
    // Damaged protected form: empty bytes, which nothing unprotects.
    for (const char *damaged : {"vxp1:Zm9", "vxp1:Zm=v", "vxp1:Z===", "vxp1:Zg==Zm9v", "vxp1:Zm9v!"})
        EXPECT_EQ(ProtectedText::decode(damaged), std::string()) << damaged;
}

TEST(Win32DataProtection, RoundTripsRawBytesAndReadsUnprotectableBytesAsAbsent)
{
    // The explicit length of 43 bytes carries the text past its embedded zero: 32 bytes stand
    // before it and 10 after it.
    const std::string token = std::string("session-token \xC3\xA4\xC3\xB6\xC3\xBC with spaces\0and a zero", 43);
    const std::string protectedBytes = Win32DataProtection::protect(token);

    EXPECT_EQ(protectedBytes.find("session-token"), std::string::npos);
    EXPECT_EQ(Win32DataProtection::unprotect(protectedBytes), token);
    // Protected empty text comes back as an empty string, which differs from the missing value
    // that unreadable bytes give.
    EXPECT_EQ(Win32DataProtection::unprotect(Win32DataProtection::protect("")), std::string());

    // Cannot be unprotected: absent. (The byte is in the signature at the end: Wine's DPAPI does not notice
    // every damaged byte of the blob, Windows does.)
    std::string tampered = protectedBytes;
    // XOR with a nonzero value is certain to change the byte, whatever it was.
    tampered[tampered.size() - 6] ^= 0x5A;
    for (const std::string &bad : {tampered, std::string("not a protected blob"), std::string()})
        EXPECT_EQ(Win32DataProtection::unprotect(bad), std::nullopt) << bad;
}

namespace {

// The strings are copied before `LocalFree`, since the array and its texts share one allocation.
// Callers put a program name first, because `CommandLineToArgvW` reads the first item by simpler
// rules, without backslash escapes.
std::vector<std::wstring> parsedArguments(const std::wstring &commandLine)
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> result(arguments, arguments + count);
    LocalFree(arguments);
    return result;
}

} // namespace

TEST(Win32ProcessLauncher, QuotesEachArgumentSoItParsesBackExactly)
{
    // Quotes are added for an empty argument, for spaces and tabs and for embedded quotes. Inside
    // them, a final backslash is doubled, or it would escape the closing quote. In `a\"b` the
    // backslash is doubled and the quote gets its own, giving three in a row. Backslashes
    // elsewhere stay single.
    const std::vector<std::pair<std::wstring, std::wstring>> cases{
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"with space", L"\"with space\""},
        {L"C:\\Ordner mit Leerzeichen\\", L"\"C:\\Ordner mit Leerzeichen\\\\\""},
        {L"C:\\no\\spaces\\", L"C:\\no\\spaces\\"},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"tab\there", L"\"tab\there\""},
    };
    for (const auto &[argument, quoted] : cases) {
        EXPECT_EQ(Win32ProcessLauncher::quoteArgument(argument), quoted);
        // The round trip through the Windows parser proves that the quoted form means the original
        // argument, beyond matching the expected spelling.
        EXPECT_EQ(parsedArguments(L"program.exe " + quoted), (std::vector<std::wstring>{L"program.exe", argument}));
    }
}

TEST(Win32ProcessLauncher, BuildsTheCommandLinesForExplorerAndTheUrlHandler)
{
    const std::wstring explorer = Win32ProcessLauncher::explorerPath();
    const std::wstring rundll32 = Win32ProcessLauncher::rundll32Path();
    // Case is ignored because Windows may report its folder as `C:\Windows`. The test does expect
    // the system on drive C.
    EXPECT_EQ(_wcsicmp(explorer.c_str(), L"C:\\windows\\explorer.exe"), 0);
    EXPECT_EQ(_wcsicmp(rundll32.c_str(), L"C:\\windows\\system32\\rundll32.exe"), 0);

    const std::vector<std::pair<std::wstring, std::wstring>> folders{
        {L"C:\\Users\\nutzer\\Vellumix", explorer + L" C:\\Users\\nutzer\\Vellumix"},
        {L"C:\\Users\\Max Mustermann\\Vellumix 2", explorer + L" \"C:\\Users\\Max Mustermann\\Vellumix 2\""},
        {L"D:\\", explorer + L" D:\\"},
    };
    for (const auto &[folder, line] : folders)
        EXPECT_EQ(Win32ProcessLauncher::openFolderCommandLine(folder), line);

    // No command shell reads this line, so the `&` in the third address separates nothing and
    // needs no quotes.
    const std::vector<std::pair<std::wstring, std::wstring>> urls{
        {L"https://cloud.vellumix.app/download", rundll32 + L" url.dll,FileProtocolHandler https://cloud.vellumix.app/download"},
        {L"https://example.com/a b?q=\"x\"",
         rundll32 + L" url.dll,FileProtocolHandler \"https://example.com/a b?q=\\\"x\\\"\""},
        {L"https://example.com/&calc.exe", rundll32 + L" url.dll,FileProtocolHandler https://example.com/&calc.exe"},
    };
    for (const auto &[url, line] : urls) {
        EXPECT_EQ(Win32ProcessLauncher::openUrlCommandLine(url), line);
        // The address must arrive as one third argument, even with spaces and quotes in it.
        EXPECT_EQ(parsedArguments(line), (std::vector<std::wstring>{rundll32, L"url.dll,FileProtocolHandler", url}));
    }
}

TEST(Win32ProcessLauncher, StartsWithoutAShellAndReportsWhatCannotStart)
{
    wchar_t system[MAX_PATH];
    // `GetSystemDirectoryW` returns the length without the terminating zero, which is just what
    // the string constructor needs.
    const std::wstring cmd = std::wstring(system, GetSystemDirectoryW(system, MAX_PATH)) + L"\\cmd.exe";
    // With true as the last argument the caller gets the exit code, here 7. With false there is
    // none to return, even though the start succeeded.
    EXPECT_EQ(Win32ProcessLauncher::start(cmd, {L"/c", L"exit", L"7"}, true), 7u);
    EXPECT_EQ(Win32ProcessLauncher::start(cmd, {L"/c", L"exit", L"0"}, false), std::nullopt);

    // A program that cannot start throws, so it cannot be mistaken for the missing exit code of a
    // start with false.
    EXPECT_THROW(Win32ProcessLauncher::start(L"C:\\nowhere\\missing.exe", {}, true), std::system_error);
    // Other schemes, plain paths and an address that ends after "https:" are refused as invalid
    // arguments, an error distinct from the `system_error` of a failed start.
    for (const wchar_t *url : {L"file:///C:/windows/system32/calc.exe", L"C:\\windows\\notepad.exe",
                               L"javascript:alert(1)", L"https:", L"ftp://example.com/"})
        EXPECT_THROW(Win32ProcessLauncher::openUrl(url), std::invalid_argument);
    // The scheme is matched without regard to case, and plain http with a port is accepted too.
    EXPECT_TRUE(Win32ProcessLauncher::isWebUrl(L"HTTPS://example.com"));
    EXPECT_TRUE(Win32ProcessLauncher::isWebUrl(L"http://127.0.0.1:8080/download"));
}

TEST(Win32HomeDirectory, PrefersUserProfileThenHomeDriveAndPathThenHome)
{
    using Environment = std::map<std::wstring, std::wstring>;
    // A value of nothing but spaces counts as missing, yet a usable value is returned with its
    // outer spaces untouched. HOMEDRIVE without HOMEPATH is no answer, so that case falls through
    // to HOME.
    const std::vector<std::pair<Environment, std::optional<std::wstring>>> cases{
        {{{L"USERPROFILE", L"C:\\Users\\max"}, {L"HOME", L"C:\\home"}}, L"C:\\Users\\max"},
        {{{L"USERPROFILE", L" C:\\Users\\max "}}, L" C:\\Users\\max "},
        {{{L"USERPROFILE", L"  "}, {L"HOMEDRIVE", L"C:"}, {L"HOMEPATH", L"\\Users\\nutzer"}}, L"C:\\Users\\nutzer"},
        {{{L"HOMEDRIVE", L"C:"}, {L"HOME", L"C:\\home"}}, L"C:\\home"},
        {{{L"USERPROFILE", L""}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &[environment, home] : cases) {
        // Passing the lookup in keeps the real environment of the test process out of these cases.
        const auto lookup = [&environment](const wchar_t *name) -> std::optional<std::wstring> {
            const auto found = environment.find(name);
            return found == environment.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(Win32HomeDirectory::homePath(lookup), home);
    }
    // An empty string sets the variable to an empty value, whereas a null pointer would delete it.
    // `GetEnvironmentVariableW` reports length 0 in both situations, so the reader has to tell
    // them apart by other means.
    SetEnvironmentVariableW(L"VELLUMIX_TEST_EMPTY", L"");
    EXPECT_EQ(Win32HomeDirectory::processEnvironment(L"VELLUMIX_TEST_EMPTY"), std::wstring());
    EXPECT_EQ(Win32HomeDirectory::processEnvironment(L"VELLUMIX_TEST_UNSET"), std::nullopt);
}

TEST(Win32FolderPicker, AsksTheShellDialogForFileSystemFolders)
{
    // COM must be initialised on this thread before the dialog can be created, and shell dialogs
    // need a single-threaded apartment. A thread that was already initialised the same way returns
    // S_FALSE, which also passes here and also needs its `CoUninitialize`.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IFileOpenDialog *dialog = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                           reinterpret_cast<void **>(&dialog))));

    // The dialog is configured but not shown, so the test needs no user; the options are read back
    // from the dialog itself.
    EXPECT_TRUE(SUCCEEDED(Win32FolderPicker::configure(*dialog, Win32FolderPicker::defaultAcceptLabel)));
    FILEOPENDIALOGOPTIONS options = 0;
    ASSERT_TRUE(SUCCEEDED(dialog->GetOptions(&options)));
    EXPECT_TRUE(options & FOS_PICKFOLDERS);
    // Without this option the dialog could return shell items that have no path in the file
    // system.
    EXPECT_TRUE(options & FOS_FORCEFILESYSTEM);
    EXPECT_EQ(std::wstring(Win32FolderPicker::defaultAcceptLabel), L"Ordner verwenden");

    // The interface has to be released while COM is still initialised.
    dialog->Release();
    CoUninitialize();
}

TEST(Win32Appearance, IsDarkOnlyWhenAppsUseTheDarkTheme)
{
    // The setting tells whether apps use the light theme, so 0 means dark. A missing setting
    // counts as light, like 1.
    for (const auto &[setting, dark] : std::vector<std::pair<std::optional<DWORD>, bool>>{
             {std::nullopt, false}, {0, true}, {1, false}}) {
        ScopedLightThemeSetting scoped(setting);
        EXPECT_EQ(Win32Appearance::isDark(), dark);
    }
    // The message carries the name of the changed area as a string pointer in `LPARAM`. It can be
    // 0, as in the third check, so it must be tested before it is compared.
    EXPECT_TRUE(Win32Appearance::isThemeChange(WM_SETTINGCHANGE, reinterpret_cast<LPARAM>(L"ImmersiveColorSet")));
    EXPECT_FALSE(Win32Appearance::isThemeChange(WM_SETTINGCHANGE, reinterpret_cast<LPARAM>(L"intl")));
    EXPECT_FALSE(Win32Appearance::isThemeChange(WM_SETTINGCHANGE, 0));
    EXPECT_FALSE(Win32Appearance::isThemeChange(WM_THEMECHANGED, 0));
}

TEST(LocalFileStatus, ReadsSizeAndTimeAndTellsFilesFromFoldersAlsoInAFolderListing)
{
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // The non-ASCII letter makes the test fail if a path is narrowed to the code page on its way.
    // An existing folder from an earlier run is accepted.
    const std::filesystem::path folder = std::filesystem::path(temp) / L"vellumix-status-\u00e4";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / L"datei.txt";
    {
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(handle, "abcde", 5, &written, nullptr));
        // 2024-03-05T13:07:09.1209999Z in 100 ns steps since 1601: the millisecond is .120.
        const std::uint64_t ticks = (1709644029120LL * 10000) + 9999 + 116444736000000000ULL;
        // `FILETIME` takes the 64-bit count as two halves, the low 32 bits first.
        const FILETIME time{DWORD(ticks & 0xffffffffu), DWORD(ticks >> 32)};
        // Set after the write, so that it replaces the time the write gave the file.
        ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &time));
        // The handle was opened with share mode 0, which keeps others from opening the file for
        // reading until it is closed.
        CloseHandle(handle);
    }

    const auto status = LocalFileStatus::read(file);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isRegularFile);
    EXPECT_EQ(status->sizeBytes, 5);
    // The file's time lies 9999 steps past this millisecond, one short of the 10000 that make the
    // next. The conversion must therefore round down; rounding to the nearest would give ...121.
    EXPECT_EQ(status->modifiedMsecs, 1709644029120LL);

    const auto folderStatus = LocalFileStatus::read(folder);
    ASSERT_TRUE(folderStatus);
    // A folder does have a status, with `isRegularFile` false, while a missing name has no status
    // at all.
    EXPECT_FALSE(folderStatus->isRegularFile);
    EXPECT_FALSE(LocalFileStatus::read(folder / L"fehlt.txt"));

    // The folder's listing gives the same status for the file, and tells the subfolder apart.
    std::filesystem::create_directories(folder / L"unter ördner");
    const std::vector<LocalFolderEntry> entries = LocalFolderEntry::list(folder);
    // Two entries, so "." and ".." are left out of the listing.
    ASSERT_EQ(entries.size(), 2u);
    // Returns a pointer into `entries`, which stays valid because the vector is constant and lives
    // to the end of the test. An unknown name gives null, hence the assertions before use.
    const auto named = [&entries](const wchar_t *name) {
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const LocalFolderEntry &e) { return e.name == name; });
        return it == entries.end() ? nullptr : &*it;
    };
    const LocalFolderEntry *listedFile = named(L"datei.txt");
    ASSERT_TRUE(listedFile);
    EXPECT_FALSE(listedFile->isFolder);
    EXPECT_TRUE(listedFile->status.isRegularFile);
    EXPECT_EQ(listedFile->status.sizeBytes, 5);
    EXPECT_EQ(listedFile->status.modifiedMsecs, 1709644029120LL);
    const LocalFolderEntry *listedFolder = named(L"unter ördner");
    ASSERT_TRUE(listedFolder);
    EXPECT_TRUE(listedFolder->isFolder);
    EXPECT_FALSE(listedFolder->status.isRegularFile);
    EXPECT_TRUE(LocalFolderEntry::list(folder / L"unter ördner").empty());
    // A folder that cannot be listed throws, so it is not confused with an empty one. A caller
    // that took it for empty could conclude that its files were deleted.
    EXPECT_THROW(LocalFolderEntry::list(folder / L"fehlt"), std::filesystem::filesystem_error);
    std::filesystem::remove_all(folder);
}

// A name with an unpaired surrogate has no UTF-8 form, so no cloud path: the scan names it, escaped.
TEST(LocalFolderEntry, NamesWithUnpairedSurrogatesAreNotText)
{
    // The emoji takes two UTF-16 units, a high and a low surrogate. Such a proper pair is text and
    // must not be escaped.
    const std::wstring paired = L"caf\u00e9 \U0001F600.txt";
    EXPECT_TRUE(LocalFolderEntry::isTextName(paired));
    EXPECT_EQ(LocalFolderEntry::shownName(paired), "caf\xC3\xA9 \xF0\x9F\x98\x80.txt");
    for (const wchar_t unit : {wchar_t(0xD800), wchar_t(0xDC00)}) {
        const std::wstring lone = std::wstring(L"caf") + unit + L".txt";
        EXPECT_FALSE(LocalFolderEntry::isTextName(lone));
        // The escape is plain text: a backslash, "u" and the four hex digits of the unit. The rest
        // of the name stays readable.
        EXPECT_EQ(LocalFolderEntry::shownName(lone), unit == 0xD800 ? "caf\\uD800.txt" : "caf\\uDC00.txt");
    }
    // A high surrogate as the last unit has nothing after it to pair with, so the check must not
    // rely on a following unit.
    EXPECT_FALSE(LocalFolderEntry::isTextName(std::wstring(L"ende") + wchar_t(0xDBFF)));
}

TEST(DownloadTarget, RefusesNamesWindowsCannotHold)
{
    const std::filesystem::path root = L"C:\\Sync";
    const auto problem = [&](std::vector<std::filesystem::path> parts) { return DownloadTarget::nameProblem(root, parts); };
    using Problem = DownloadTarget::NameProblem;
    EXPECT_EQ(problem({L"Ordner", L"brief.txt"}), Problem::None);
    // Device names are refused in any case, with an extension, and with a space before the dot.
    // The others end in a dot or a space, or hold a reserved or control character. "console.txt"
    // passes below because it merely begins like a device name.
    for (const wchar_t *name : {L"CON", L"con.txt", L"Nul", L"com1.log", L"LPT9", L"aux .txt", L"punkt.", L"leer ",
                                L"a<b", L"a|b", L"frage?", L"stern*", L"zeile\nx"})
        EXPECT_EQ(problem({L"Ordner", name}), Problem::NotAllowed) << std::filesystem::path(name).string();
    EXPECT_EQ(problem({L"console.txt"}), Problem::None);
    // One character more than the 255 that a single name may have.
    EXPECT_EQ(problem({std::wstring(256, L'n')}), Problem::NameTooLong);
    // Each name of 200 characters is fine by itself, but 200 of them with their separators come to
    // 40200, past the 32767 that even long paths allow.
    std::vector<std::filesystem::path> deep(200, std::wstring(200, L'd'));
    EXPECT_EQ(problem(deep), Problem::PathTooLong);
}

TEST(DownloadTarget, CommitsWithoutReplacingWhatAppeared)
{
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::filesystem::path folder = std::filesystem::path(temp) / L"vellumix-commit";
    // A `neu.txt` left by an aborted run would turn the first commit into `TargetAppeared`.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // A failed assertion in here leaves the lambda alone, not the test, so the checks that follow
    // still run.
    const auto writeFile = [](const std::filesystem::path &path, const char *text) {
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(handle, text, DWORD(strlen(text)), &written, nullptr);
        CloseHandle(handle);
    };
    writeFile(folder / L".part1", "cloud");
    // The last argument says whether an existing target may be replaced. The three texts have 5,
    // 11 and 8 bytes, so the file size alone shows whose content is in place.
    EXPECT_EQ(DownloadTarget::commit(folder / L".part1", folder / L"neu.txt", false), DownloadTarget::Commit::Done);
    EXPECT_EQ(std::filesystem::file_size(folder / L"neu.txt"), 5u);

    writeFile(folder / L".part2", "cloud again");
    EXPECT_EQ(DownloadTarget::commit(folder / L".part2", folder / L"neu.txt", false),
              DownloadTarget::Commit::TargetAppeared);
    EXPECT_EQ(std::filesystem::file_size(folder / L"neu.txt"), 5u) << "the file that appeared stays";
    // The temporary file is removed even when the commit is refused, so no stray part stays
    // behind.
    EXPECT_FALSE(std::filesystem::exists(folder / L".part2"));

    writeFile(folder / L".part3", "replaced");
    EXPECT_EQ(DownloadTarget::commit(folder / L".part3", folder / L"neu.txt", true), DownloadTarget::Commit::Done);
    EXPECT_EQ(std::filesystem::file_size(folder / L"neu.txt"), 8u);

    const auto inspection = DownloadTarget::inspect(folder, {L"neu.txt"});
    EXPECT_EQ(inspection.target, DownloadTarget::Kind::File);
    // A missing parent folder also means an absent target, not an error.
    EXPECT_EQ(DownloadTarget::inspect(folder, {L"fehlt", L"x.txt"}).target, DownloadTarget::Kind::Absent);
    // `neu.txt` is a file where a folder would be needed, so nothing can be placed below it.
    EXPECT_TRUE(DownloadTarget::inspect(folder, {L"neu.txt", L"x.txt"}).blockedOnTheWay);
    std::filesystem::remove_all(folder);
}

TEST(Win32LongPath, PrefixesOnlyPathsPastTheLimitAndNormalisesThem)
{
    const std::wstring long200(200, L'l');
    EXPECT_EQ(Win32LongPath::of(L"C:\\Sync\\kurz.txt"), L"C:\\Sync\\kurz.txt");
    // Windows takes a path with `\\?\` literally, so slashes and ".." must be resolved before the
    // prefix is added. The given path has 418 characters and 214 once resolved, and it is still
    // prefixed.
    EXPECT_EQ(Win32LongPath::of(L"C:/Sync/" + long200 + L"/../" + long200 + L"/x.txt"),
              L"\\\\?\\C:\\Sync\\" + long200 + L"\\x.txt");
    // A network path loses its two leading backslashes and continues after `UNC\`.
    EXPECT_EQ(Win32LongPath::of(L"\\\\server\\share\\" + long200 + L"\\" + long200),
              L"\\\\?\\UNC\\server\\share\\" + long200 + L"\\" + long200);
    const std::wstring prefixed = L"\\\\?\\C:\\" + long200 + L"\\" + long200;
    // A path that already has the prefix comes back unchanged, so applying the function twice does
    // no harm.
    EXPECT_EQ(Win32LongPath::of(prefixed), prefixed);
}

// Folders and a file 400 characters deep: created, inspected and committed through the download target.
TEST(DownloadTarget, WorksPastTwoHundredSixtyCharacters)
{
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::filesystem::path root = std::filesystem::path(temp) / L"vellumix-long";
    // The C runtime under std::filesystem stops at MAX_PATH even with "\\?\": the folders go one by one.
    const auto removeTree = [&root](const std::vector<std::filesystem::path> &parts) {
        // Collects the folders from the root downwards and leaves out the last part, which is the
        // file.
        std::vector<std::filesystem::path> folders{root};
        for (std::size_t i = 0; i + 1 < parts.size(); ++i)
            folders.push_back(folders.back() / parts[i]);
        DeleteFileW(Win32LongPath::of(folders.back() / parts.back()).c_str());
        // Goes from the deepest folder up, because `RemoveDirectoryW` removes empty folders only.
        // Results are ignored, so the same lambda can clear leftovers at the start, when there may
        // be none.
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
            RemoveDirectoryW(Win32LongPath::of(*folder).c_str());
    };
    // Six names of 60 characters plus separators make 366, past `MAX_PATH` even before the root is
    // counted.
    std::vector<std::filesystem::path> parts(6, std::wstring(60, L'o'));
    parts.push_back(L"datei.txt");
    removeTree(parts);
    std::filesystem::create_directories(root);
    ASSERT_TRUE(DownloadTarget::createFolders(root, parts));
    std::filesystem::path folder = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        folder /= parts[i];
    ASSERT_GT(folder.native().size(), 360u);
    // The direct Windows call needs the prefixed path, whereas the program's own functions below
    // are given the plain one and must cope with it.
    const std::wstring temporary = Win32LongPath::of(folder / L".part");
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    EXPECT_EQ(DownloadTarget::commit(folder / L".part", folder / L"datei.txt", false), DownloadTarget::Commit::Done);
    EXPECT_EQ(DownloadTarget::inspect(root, parts).target, DownloadTarget::Kind::File);
    EXPECT_TRUE(LocalFileStatus::read(folder / L"datei.txt"));
    // One entry means that the commit moved `.part` instead of copying it.
    EXPECT_EQ(LocalFolderEntry::list(folder).size(), 1u);
    removeTree(parts);
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(WindowsFolderIdentityReader, TellsFoldersApartWhateverThePathsSpelling)
{
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::filesystem::path root = std::filesystem::path(temp) / L"vellumix-identity";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / L"Ablage \u00e4");
    std::filesystem::create_directories(root / L"Andere");
    const WindowsFolderIdentityReader reader;

    const auto chosen = reader.read(root / L"Ablage \u00e4");
    ASSERT_TRUE(chosen);
    // The same folder spelled in capitals, including the non-ASCII letter, and with a trailing
    // backslash must give the same identity.
    EXPECT_EQ(reader.read(std::filesystem::path(root.wstring() + L"\\ABLAGE \u00c4\\")), chosen);
    EXPECT_NE(reader.read(root / L"Andere"), chosen);
    EXPECT_EQ(reader.read(root / L"fehlt"), std::nullopt);
    EXPECT_EQ(reader.read(root / L"fehlt" / L"tiefer"), std::nullopt);

    // Another folder put in its place is another folder.
    std::filesystem::rename(root / L"Ablage \u00e4", root / L"Ablage alt");
    // The new folder has the old one's path but not its identity, while the renamed one keeps the
    // identity read before. Comparing paths would get both wrong.
    std::filesystem::create_directories(root / L"Ablage \u00e4");
    EXPECT_NE(reader.read(root / L"Ablage \u00e4"), chosen);
    EXPECT_EQ(reader.read(root / L"Ablage alt"), chosen);

    // A directory link reads as the folder it leads to, where the system lets one be made.
    std::error_code followed;
    // Making a link may need a right or a setting that this system lacks, so failure is no test
    // error. `is_directory` follows the link and `is_symlink` looks at the link itself, which
    // separates the two fallback cases.
    if (CreateSymbolicLinkW((root / L"Verweis").c_str(), (root / L"Andere").c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        && std::filesystem::is_directory(root / L"Verweis", followed)) {
        EXPECT_EQ(reader.read(root / L"Verweis"), reader.read(root / L"Andere"));
    } else if (std::filesystem::is_symlink(root / L"Verweis", followed)) {
        // Wine makes the link but does not open folders through it.
        std::cout << "This system does not follow the directory link it made." << std::endl;
    } else {
        std::cout << "No directory link could be made here (error " << GetLastError() << ")." << std::endl;
    }
    // `remove_all` deletes the link itself and does not follow it.
    std::filesystem::remove_all(root);
}
