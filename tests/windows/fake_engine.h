#pragma once

#include "view_controller.h"

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the fake engine saw, in order.
struct FakeEngineLog {
    std::vector<std::string> events;
    std::optional<EngineProject> project;
    int viewWidth = 0;
    int viewHeight = 0;
    bool comWasSingleThreadedApartment = false;
    std::vector<HMONITOR> monitorsAsked;
    bool visibleBeforeFirstFrame = true;
    bool visibleAfterFirstFrame = false;
    RECT windowAtFirstFrame{};
    HWND viewParentAtFirstFrame = nullptr;
    int messagesOffered = 0;
    int fontReloads = 0;
};

// Stands in for the UI engine. Its view is a plain window; forceRedraw() posts a message to it, and when
// that message arrives the fake "renders its first frame": it runs the next-frame callback and, unless told
// otherwise, closes the top-level window as a user would.
class FakeEngineRuntime final : public EngineRuntime {
public:
    enum class Failure { None, NoEngine, NoView };

    UINT dpi = 96;
    Failure failure = Failure::None;
    bool closeAfterFirstFrame = true;
    // A message the view controller answers itself with 42.
    std::optional<UINT> answeredMessage;
    FakeEngineLog log;

    std::unique_ptr<ViewController> createViewController(int width, int height,
                                                         const EngineProject &project) override;
    UINT dpiForMonitor(HMONITOR monitor) override;
    void resynchronizeOutputStreams() override;

    // The registrar the fake hands out for a plugin name.
    PluginRegistrar *registrarFor(const std::string &name);

private:
    std::map<std::string, int> m_registrars;
};

// Sets or removes HKCU\...\Personalize\AppsUseLightTheme for one test and removes it afterwards.
class ScopedLightThemeSetting {
public:
    explicit ScopedLightThemeSetting(std::optional<DWORD> value);
    ~ScopedLightThemeSetting();
};

// Records the window manager's attribute calls while alive.
struct WindowAttributeCall {
    DWORD attribute;
    BOOL value;
};
class RecordedWindowAttributes {
public:
    RecordedWindowAttributes();
    ~RecordedWindowAttributes();
    const std::vector<WindowAttributeCall> &calls() const;
};

// Takes a pending quit message off this thread's queue; its exit code, or nothing.
std::optional<WPARAM> takeQuitMessage();
