#pragma once

#include "view_controller.h"

#include <windows.h>

#include <string>

// A top-level window with per-monitor DPI handling that hosts one child window as its content.
class Win32Window {
public:
    struct Point {
        unsigned int x;
        unsigned int y;
    };
    struct Size {
        unsigned int width;
        unsigned int height;
    };

    explicit Win32Window(EngineRuntime &engine);
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Origin and size are logical pixels, scaled by the DPI of the monitor nearest to the origin. The window
    // is created hidden. False when the window cannot be created or the creation hook refuses.
    bool create(const std::wstring &title, const Point &origin, const Size &size);
    bool show();
    void destroy();

    void setChildContent(HWND content);
    HWND handle() const { return m_window; }
    HWND childContent() const { return m_childContent; }
    RECT clientArea() const;

    // Closing the window then ends the message loop.
    void setQuitOnClose(bool quitOnClose) { m_quitOnClose = quitOnClose; }
    bool quitOnClose() const { return m_quitOnClose; }

    static int liveWindowCount();
    static bool isWindowClassRegistered();
    static const wchar_t *windowClassName();

protected:
    virtual LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    virtual bool onCreate();
    virtual void onDestroy();

    EngineRuntime &engine() const { return m_engine; }

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    static Win32Window *fromWindow(HWND window) noexcept;
    static void registerWindowClass();
    static void unregisterWindowClass();

    EngineRuntime &m_engine;
    HWND m_window = nullptr;
    HWND m_childContent = nullptr;
    bool m_quitOnClose = false;
};
