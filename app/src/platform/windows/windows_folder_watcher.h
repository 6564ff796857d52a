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
// Qt adapter (Windows builds with Qt only): a FolderWatcher whose `watch` converts the roots, starts this
// watcher and forwards each path to the UI thread with a queued QMetaObject::invokeMethod; `onUnavailable`
// becomes `limitReached`.
class WindowsFolderWatcher final {
public:
    using ChangeHandler = std::function<void(const std::wstring &path)>;
    using UnavailableHandler = std::function<void()>;

    WindowsFolderWatcher() = default;
    ~WindowsFolderWatcher();
    WindowsFolderWatcher(const WindowsFolderWatcher &) = delete;
    WindowsFolderWatcher &operator=(const WindowsFolderWatcher &) = delete;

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
