/*
 * Watches folder trees with overlapped directory reads and reports changes as full paths. watch
 * opens the roots and starts a first read on each before the thread begins; run then waits on all
 * events, passes on what arrived and asks for the next read. The roots are shared without a lock,
 * which works because the thread starts after they are set up and is joined before they are
 * closed.
 */
#include "win32_folder_watcher.h"

namespace {

// Reads are not asked for: the engine hashes and uploads files, which must not look like changes.
constexpr DWORD changeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE
    | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;
constexpr size_t bufferWords = 16 * 1024; // 64 KiB, the most a network share delivers at once

std::wstring joined(const std::wstring &root, const wchar_t *name, size_t length)
{
    std::wstring path = root;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    path.append(name, length);
    return path;
}

} // namespace

Win32FolderWatcher::~Win32FolderWatcher()
{
    stop();
}

bool Win32FolderWatcher::watch(const std::vector<std::wstring> &roots, ChangeHandler onChange,
                                 UnavailableHandler onUnavailable)
{
    // The old thread has to end before the handlers and roots it uses are replaced.
    stop();
    m_onChange = std::move(onChange);
    m_onUnavailable = std::move(onUnavailable);
    for (const std::wstring &path : roots) {
        Root &root = *m_roots.emplace_back(std::make_unique<Root>());
        root.path = path;
        root.directory = CreateFileW(root.path.c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        root.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        root.buffer.assign(bufferWords, 0);
        if (root.directory == INVALID_HANDLE_VALUE || !root.event || !request(root)) {
            closeRoots();
            return false;
        }
    }
    m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_stopEvent) {
        closeRoots();
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

bool Win32FolderWatcher::request(Root &root)
{
    ResetEvent(root.event);
    root.overlapped = OVERLAPPED{};
    root.overlapped.hEvent = root.event;
    root.pending = ReadDirectoryChangesW(root.directory, root.buffer.data(), DWORD(root.buffer.size() * sizeof(DWORD)),
                                         TRUE, changeFilter, nullptr, &root.overlapped, nullptr)
        != FALSE;
    return root.pending;
}

void Win32FolderWatcher::run()
{
    // Both lists share their indexes: entry 0 is the stop event, which has no root.
    std::vector<HANDLE> handles{m_stopEvent};
    std::vector<Root *> owners{nullptr};
    for (const auto &root : m_roots) {
        handles.push_back(root->event);
        owners.push_back(root.get());
    }
    bool unavailable = false;
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, INFINITE);
        const size_t index = woken - WAIT_OBJECT_0;
        // The lowest signalled index wins, so a stop request goes ahead of waiting changes. A
        // failed wait gives an index past the end and also ends the loop.
        if (woken < WAIT_OBJECT_0 || index == 0 || index >= handles.size())
            return;
        Root &root = *owners[index];
        DWORD bytes = 0;
        const bool ok = GetOverlappedResult(root.directory, &root.overlapped, &bytes, FALSE) != FALSE;
        root.pending = false;
        if (ok && bytes == 0) {
            // More changes than the buffer held: whatever they were, the root changed.
            if (m_onChange)
                m_onChange(root.path);
        } else if (ok) {
            const auto *base = reinterpret_cast<const BYTE *>(root.buffer.data());
            // Records are chained by offsets relative to the current one, 0 marking the last.
            // FileNameLength is in bytes: 10 means 5 characters.
            for (DWORD offset = 0;;) {
                const auto *info = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(base + offset);
                if (m_onChange)
                    m_onChange(joined(root.path, info->FileName, info->FileNameLength / sizeof(wchar_t)));
                if (info->NextEntryOffset == 0)
                    break;
                offset += info->NextEntryOffset;
            }
        }
        // The next read reuses the buffer, so it starts only after the handler has seen every
        // record.
        if (ok && request(root))
            continue;
        // The root is gone or no longer delivers changes; the others keep going and the owner hears once.
        if (!unavailable && m_onUnavailable)
            m_onUnavailable();
        unavailable = true;
        // Once out of the list, its event cannot wake the loop again; the handles stay open until
        // closeRoots.
        handles.erase(handles.begin() + std::ptrdiff_t(index));
        owners.erase(owners.begin() + std::ptrdiff_t(index));
    }
}

void Win32FolderWatcher::stop()
{
    // Must not be called from a handler: those run on the watcher's thread, which cannot join
    // itself.
    if (m_thread.joinable()) {
        SetEvent(m_stopEvent);
        m_thread.join();
    }
    if (m_stopEvent) {
        CloseHandle(m_stopEvent);
        m_stopEvent = nullptr;
    }
    closeRoots();
}

void Win32FolderWatcher::closeRoots()
{
    for (const auto &owned : m_roots) {
        Root &root = *owned;
        if (root.directory != INVALID_HANDLE_VALUE) {
            if (root.pending) {
                // Cancelling only asks; the system may write into the buffer and OVERLAPPED until
                // the read has completed, so the blocking wait comes before they are freed.
                CancelIoEx(root.directory, &root.overlapped);
                DWORD bytes = 0;
                GetOverlappedResult(root.directory, &root.overlapped, &bytes, TRUE);
            }
            CloseHandle(root.directory);
        }
        if (root.event)
            CloseHandle(root.event);
    }
    m_roots.clear();
}
