// The Windows side of living on the desktop: watching sync folders and starting at login.

#include "win32_folder_watcher.h"
#include "win32_login_start.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace {

// The paths a watcher reported, collected from its thread.
class Reports {
public:
    // Called on the watcher's thread while the test waits on its own, so each access takes the
    // mutex. The set keeps a path once, however many notifications one write causes, and size()
    // therefore counts distinct paths.
    void add(const std::wstring &path)
    {
        std::lock_guard lock(m_mutex);
        m_paths.insert(path);
        m_changed.notify_all();
    }
    bool waitFor(const std::wstring &path)
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked before the first wait, so a report that came in earlier counts
        // too. After ten seconds without the path the result is false.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_paths.count(path) > 0; });
    }
    size_t size()
    {
        std::lock_guard lock(m_mutex);
        return m_paths.size();
    }
    std::string dump()
    {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const std::wstring &path : m_paths)
            text += std::string(path.begin(), path.end()) + "\n";
        return text;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::wstring> m_paths;
};

std::filesystem::path freshFolder(const wchar_t *name)
{
    const auto folder = std::filesystem::temp_directory_path() / name;
    // Clears what an aborted run may have left, so that the later writes are real changes.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / L"a" / L"b");
    return folder;
}

void write(const std::filesystem::path &path)
{
    // The temporary stream is closed at the end of the statement, so the file is complete on
    // return.
    std::ofstream(path) << "x";
}

} // namespace

// Wine 8 delivers the changes of the watched folder itself but none from its subfolders, although it
// accepts the request for the whole tree; Windows delivers both. So only the root's own changes are
// checked here.
TEST(Win32FolderWatcher, ReportsChangesInTheRootUntilStopped)
{
    const auto root = freshFolder(L"vellumix-watch");
    // Declared before the watcher and so destroyed after it, because the callback holds a
    // reference to it.
    Reports reports;
    Win32FolderWatcher watcher;
    ASSERT_TRUE(watcher.watch({root.wstring()}, [&](const std::wstring &path) { reports.add(path); }));
    EXPECT_TRUE(watcher.isWatching());

    write(root / L"brief.txt");
    EXPECT_TRUE(reports.waitFor((root / L"brief.txt").wstring())) << reports.dump();
    std::filesystem::create_directories(root / L"neu");
    EXPECT_TRUE(reports.waitFor((root / L"neu").wstring())) << reports.dump();

    watcher.stop();
    EXPECT_FALSE(watcher.isWatching());
    // Counted after stop(), so reports from before it are included. The pause below gives a
    // watcher that is still running time to add the new file.
    const size_t before = reports.size();
    write(root / L"nach-stop.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reports.size(), before);
    std::filesystem::remove_all(root);
}

TEST(Win32FolderWatcher, RefusesARootThatDoesNotExist)
{
    Win32FolderWatcher watcher;
    EXPECT_FALSE(watcher.watch({L"C:\\gibt-es-nicht\\vellumix"}, [](const std::wstring &) {}));
    EXPECT_FALSE(watcher.isWatching());
}

TEST(Win32LoginStart, RunKeyValueIsOffByDefaultAndSwitchesBothWays)
{
    Win32LoginStart start(L"C:\\Program Files\\Vellumix\\Vellumix.exe", L"VellumixTest");
    // Starts from the off state even if an earlier run left the value behind.
    start.setEnabled(false);
    EXPECT_FALSE(start.isEnabled());

    start.setEnabled(true);
    EXPECT_TRUE(start.isEnabled());
    wchar_t value[512] = {};
    // The size is in bytes, not characters: 1024 for the 512 elements.
    DWORD size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, Win32LoginStart::runKey, L"VellumixTest", RRF_RT_REG_SZ, nullptr,
                           value, &size),
              ERROR_SUCCESS);
    // The path contains a space, so it must be quoted; otherwise the command could be split after
    // C:\Program.
    EXPECT_EQ(std::wstring(value), L"\"C:\\Program Files\\Vellumix\\Vellumix.exe\" --background");

    // Switched off in the Task Manager: the value stays, marked disabled.
    HKEY approved = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Win32LoginStart::approvedKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &approved, nullptr),
              ERROR_SUCCESS);
    // Only the first byte is set; the other eleven are zero.
    const BYTE disabled[12] = {3};
    RegSetValueExW(approved, L"VellumixTest", 0, REG_BINARY, disabled, sizeof disabled);
    RegCloseKey(approved);
    // The run value still exists here, so isEnabled() must look at the approval entry as well, and
    // switching on again must lift that mark.
    EXPECT_FALSE(start.isEnabled());
    start.setEnabled(true);
    EXPECT_TRUE(start.isEnabled());

    start.setEnabled(false);
    EXPECT_FALSE(start.isEnabled());
    // Passing no buffer asks only whether the value exists: switching off removes it and does not
    // just mark it.
    EXPECT_NE(RegGetValueW(HKEY_CURRENT_USER, Win32LoginStart::runKey, L"VellumixTest", RRF_RT_REG_SZ, nullptr,
                           nullptr, nullptr),
              ERROR_SUCCESS);
}
