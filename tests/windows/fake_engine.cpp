/*
 * Replaces the engine with one that draws nothing and records what the code under test asks of it.
 * The runtime creates view controllers, and these write into the runtime's log through a
 * reference, so the runtime must outlive them. A redraw request travels through the thread's
 * message queue to the view's window procedure and back to the controller, so a test has to pump
 * messages before a frame happens. The remaining helpers prepare the light theme setting, capture
 * window attribute calls in one list shared by the process, and take a leftover quit message off
 * the queue.
 */
#include "fake_engine.h"

#include "title_bar_theme.h"

#include <objbase.h>

#include <utility>

namespace {

constexpr UINT kRenderFrame = WM_APP + 1;
constexpr wchar_t kViewClass[] = L"VELLUMIX_FAKE_ENGINE_VIEW";
constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

class FakeViewController;

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class FakeViewController final : public ViewController {
public:
    FakeViewController(FakeEngineRuntime &engine, bool withView)
        : m_engine(engine)
    {
        // Without a view the handle stays null, which is how Failure::NoView appears to the
        // caller.
        if (!withView)
            return;
        WNDCLASSW viewClass{};
        viewClass.lpfnWndProc = viewProcedure;
        viewClass.hInstance = GetModuleHandleW(nullptr);
        viewClass.lpszClassName = kViewClass;
        // From the second controller on this fails because the class already exists. The result is
        // ignored, since the window can be created from the existing class.
        RegisterClassW(&viewClass);
        // A child window needs a parent, so it starts below the message-only window until the code
        // under test moves it. renderFrame() records the parent it has by then.
        m_view = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(m_view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~FakeViewController() override
    {
        m_engine.log.events.push_back("destroy view controller");
        // Destroying a parent window destroys its children too, so the view may already be gone.
        // The pointer is cleared first, so that no message handled during destruction reaches this
        // object.
        if (m_view && IsWindow(m_view)) {
            SetWindowLongPtrW(m_view, GWLP_USERDATA, 0);
            DestroyWindow(m_view);
        }
    }

    HWND viewWindow() const override { return m_view; }

    std::optional<LRESULT> handleTopLevelWindowMessage(HWND, UINT message, WPARAM, LPARAM) override
    {
        ++m_engine.log.messagesOffered;
        if (m_engine.answeredMessage && message == *m_engine.answeredMessage)
            return 42;
        return std::nullopt;
    }

    void reloadSystemFonts() override { ++m_engine.log.fontReloads; }

    void setNextFrameCallback(std::function<void()> callback) override
    {
        m_engine.log.events.push_back("set next-frame callback");
        m_nextFrame = std::move(callback);
    }

    void forceRedraw() override
    {
        m_engine.log.events.push_back("force redraw");
        // Posted, not sent: forceRedraw() returns before the frame runs, and a callback set right
        // after it is still in time.
        PostMessageW(m_view, kRenderFrame, 0, 0);
    }

    PluginRegistrar *registrarForPlugin(const std::string &name) override { return m_engine.registrarFor(name); }

    void renderFrame()
    {
        m_engine.log.events.push_back("first frame");
        HWND root = GetAncestor(m_view, GA_ROOT);
        FakeEngineLog &log = m_engine.log;
        log.viewParentAtFirstFrame = GetParent(m_view);
        // Visibility is taken before and after the callback, so a test can tell that the callback
        // is what shows the window.
        log.visibleBeforeFirstFrame = IsWindowVisible(root);
        GetWindowRect(root, &log.windowAtFirstFrame);
        // The slot is emptied before the call, so a callback runs once and may itself set the next
        // one.
        if (auto callback = std::exchange(m_nextFrame, nullptr))
            callback();
        log.visibleAfterFirstFrame = IsWindowVisible(root);
        // Posting delays the close until this method has returned; handled at once, it could
        // destroy the view and this controller while they are in use.
        if (m_engine.closeAfterFirstFrame)
            PostMessageW(root, WM_CLOSE, 0, 0);
    }

private:
    FakeEngineRuntime &m_engine;
    HWND m_view = nullptr;
    std::function<void()> m_nextFrame;
};

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kRenderFrame) {
        if (auto *controller = reinterpret_cast<FakeViewController *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            controller->renderFrame();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Global because the replaced function is a plain function pointer and has no place for an object.
std::vector<WindowAttributeCall> g_attributeCalls;

HRESULT WINAPI recordAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size)
{
    // Only values the size of a BOOL are read; any other size is recorded as -1.
    g_attributeCalls.push_back({attribute, size == sizeof(BOOL) ? *static_cast<const BOOL *>(value) : -1});
    return S_OK;
}

} // namespace

std::unique_ptr<ViewController> FakeEngineRuntime::createViewController(int width, int height,
                                                                        const EngineProject &project)
{
    log.events.push_back("create view controller");
    log.viewWidth = width;
    log.viewHeight = height;
    log.project = project;
    // Joining a multi-threaded apartment fails exactly when the thread is already single-threaded.
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    log.comWasSingleThreadedApartment = joined == RPC_E_CHANGED_MODE;
    // Only a successful join is undone, which leaves the thread's apartment as it was found.
    if (SUCCEEDED(joined))
        CoUninitialize();
    // The failure comes after the logging, so a test can inspect the request even when no engine
    // is returned.
    if (failure == Failure::NoEngine)
        return nullptr;
    return std::make_unique<FakeViewController>(*this, failure != Failure::NoView);
}

UINT FakeEngineRuntime::dpiForMonitor(HMONITOR monitor)
{
    log.monitorsAsked.push_back(monitor);
    return dpi;
}

void FakeEngineRuntime::resynchronizeOutputStreams()
{
    log.events.push_back("resynchronize output streams");
}

// The first request for a name creates its map entry. Map entries do not move when others are
// added, so the same name keeps yielding the same address. It points to an int and must never be
// used as a registrar.
PluginRegistrar *FakeEngineRuntime::registrarFor(const std::string &name)
{
    // Any stable address per name will do; it is only compared.
    return reinterpret_cast<PluginRegistrar *>(&m_registrars[name]);
}

ScopedLightThemeSetting::ScopedLightThemeSetting(std::optional<DWORD> value)
{
    // Deleting first means that an empty optional leaves the value absent, whatever was set
    // before.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
    if (!value)
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kPersonalize, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&*value), sizeof(DWORD));
    RegCloseKey(key);
}

ScopedLightThemeSetting::~ScopedLightThemeSetting()
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
}

RecordedWindowAttributes::RecordedWindowAttributes()
{
    // Drops the calls of an earlier recorder. A reference from calls() shows the same list, so it
    // must be read before the next recorder is created.
    g_attributeCalls.clear();
    TitleBarTheme::setWindowAttributeFunction(&recordAttribute);
}

RecordedWindowAttributes::~RecordedWindowAttributes()
{
    TitleBarTheme::setWindowAttributeFunction(nullptr);
}

const std::vector<WindowAttributeCall> &RecordedWindowAttributes::calls() const
{
    return g_attributeCalls;
}

std::optional<WPARAM> takeQuitMessage()
{
    MSG message;
    // Removing the message matters: left in the queue, it would end the message loop of the next
    // test on this thread.
    if (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        return message.wParam;
    return std::nullopt;
}
