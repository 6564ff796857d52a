#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// ReadDirectoryChangesW over each root with its whole subtree: one handle per root, so deep trees cost
// nothing extra and there is no per-folder limit to run into. The changes are read on a thread of the
// watcher's own and handed to `onChange` there.
//
// WindowsFolderWatcher is the FolderWatcher over it, handing each change to the thread that made it.
class Win32FolderWatcher final {
public:
    using ChangeHandler = std::function<void(const std::wstring &path)>;
    using UnavailableHandler = std::function<void()>;

    Win32FolderWatcher() = default;
    ~Win32FolderWatcher();
    Win32FolderWatcher(const Win32FolderWatcher &) = delete;
    Win32FolderWatcher &operator=(const Win32FolderWatcher &) = delete;

    // Replaces what was watched. False (and nothing watched) when a root cannot be opened for watching.
    // When the system stops delivering changes for a root (its folder was removed, a network share went
    // away) `onUnavailable` is called once on the watcher's thread.
    bool watch(const std::vector<std::wstring> &roots, ChangeHandler onChange, UnavailableHandler onUnavailable = {});
    void stop();
    bool isWatching() const { return m_thread.joinable(); }

private:
    struct Root {
        std::wstring path;
        HANDLE directory = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
        OVERLAPPED overlapped{};
        std::vector<DWORD> buffer;
        bool pending = false;
    };

    static bool request(Root &root);
    void run();
    void closeRoots();

    // Stable addresses: the system writes into a root's buffer and OVERLAPPED while a read is pending.
    std::vector<std::unique_ptr<Root>> m_roots;
    HANDLE m_stopEvent = nullptr;
    ChangeHandler m_onChange;
    UnavailableHandler m_onUnavailable;
    std::thread m_thread;
};
