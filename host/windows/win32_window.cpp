/*
 * Ties a native window to its C++ object and keeps one child window filling it. create() passes
 * the object's pointer to CreateWindowExW; windowProcedure() stores it in the window on
 * WM_NCCREATE and then sends messages to the virtual messageHandler() until WM_DESTROY clears it.
 * The objects share one window class, registered on create() and dropped when none is left. The
 * object count and the class flag are plain globals without locking, so windows must be made and
 * destroyed on one thread.
 */
#include "win32_window.h"

#include "resource.h"
#include "title_bar_theme.h"

namespace {

// Counts Win32Window objects, not open windows: an object adds one from its construction, even
// before create().
int g_liveWindows = 0;
bool g_classRegistered = false;

constexpr wchar_t kWindowClassName[] = L"VELLUMIX_HOST_WINDOW";

int scaled(unsigned int logical, double scale)
{
    return static_cast<int>(logical * scale);
}

// Windows 10 before 1607 scales the non-client area only when asked; the function is missing on older
// systems, so it is looked up at run time.
void enableNonClientDpiScaling(HWND window)
{
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using EnableNonClientDpiScalingFunction = BOOL(WINAPI *)(HWND);
    auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
        reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable)
        enable(window);
    FreeLibrary(user32);
}

} // namespace

Win32Window::Win32Window(EngineRuntime &engine)
    : m_engine(engine)
{
    ++g_liveWindows;
}

Win32Window::~Win32Window()
{
    --g_liveWindows;
    destroy();
    if (g_liveWindows == 0)
        unregisterWindowClass();
}

int Win32Window::liveWindowCount()
{
    return g_liveWindows;
}

bool Win32Window::isWindowClassRegistered()
{
    return g_classRegistered;
}

const wchar_t *Win32Window::windowClassName()
{
    return kWindowClassName;
}

void Win32Window::registerWindowClass()
{
    if (g_classRegistered)
        return;
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
    windowClass.lpszClassName = kWindowClassName;
    // A failed registration leaves the flag false, so the next create() tries again.
    g_classRegistered = RegisterClassW(&windowClass) != 0;
}

void Win32Window::unregisterWindowClass()
{
    if (!g_classRegistered)
        return;
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    g_classRegistered = false;
}

bool Win32Window::create(const std::wstring &title, const Point &origin, const Size &size)
{
    destroy();
    registerWindowClass();

    const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
    HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
    // 96 DPI is scale 1.0. At 144 DPI the scale is 1.5, so a logical width of 1280 becomes 1920
    // and an origin of 10 becomes 15.
    const double scale = m_engine.dpiForMonitor(monitor) / 96.0;

    // m_window is already set when this call returns, because WM_NCCREATE is handled inside it.
    HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, scaled(origin.x, scale),
                                  scaled(origin.y, scale), scaled(size.width, scale), scaled(size.height, scale),
                                  nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;

    TitleBarTheme::apply(window);
    // A refusal does not close the window here; a later create(), destroy() or the destructor
    // does.
    return onCreate();
}

bool Win32Window::show()
{
    // Tells whether the window was visible before, so showing a hidden window gives false even
    // when it works.
    return ShowWindow(m_window, SW_SHOWNORMAL);
}

void Win32Window::destroy()
{
    if (m_window) {
        // Runs the WM_DESTROY handler before it returns, so onDestroy() has finished by the next
        // line.
        DestroyWindow(m_window);
        m_window = nullptr;
    }
}

void Win32Window::setChildContent(HWND content)
{
    m_childContent = content;
    SetParent(content, m_window);
    const RECT frame = clientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(m_childContent);
}

RECT Win32Window::clientArea() const
{
    RECT frame{};
    GetClientRect(m_window, &frame);
    return frame;
}

bool Win32Window::onCreate()
{
    return true;
}

void Win32Window::onDestroy()
{
}

Win32Window *Win32Window::fromWindow(HWND window) noexcept
{
    return reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    // A few messages, WM_GETMINMAXINFO among them, come before WM_NCCREATE; with no object stored
    // yet they fall through to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->m_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (Win32Window *self = fromWindow(window))
        return self->messageHandler(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    switch (message) {
    case WM_DESTROY:
        // Cleared before the hook runs, so a destroy() called from onDestroy() does not destroy
        // the window twice.
        m_window = nullptr;
        // The handle is gone for good: messages still on their way must not reach this object.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        onDestroy();
        if (g_liveWindows == 0)
            unregisterWindowClass();
        if (m_quitOnClose)
            PostQuitMessage(0);
        return 0;

    case WM_SIZE: {
        if (m_childContent) {
            const RECT frame = clientArea();
            MoveWindow(m_childContent, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                       TRUE);
        }
        return 0;
    }

    case WM_ACTIVATE:
        if (m_childContent)
            SetFocus(m_childContent);
        return 0;

    case WM_DPICHANGED: {
        // Windows suggests a rectangle that fits the new DPI; the resize raises WM_SIZE, which
        // fits the content again.
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }

    case WM_DWMCOLORIZATIONCOLORCHANGED:
        TitleBarTheme::apply(window);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
