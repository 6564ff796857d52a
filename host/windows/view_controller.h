#pragma once

#include "engine_project.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Opaque handle through which a native plugin registers itself with the engine.
struct PluginRegistrar;

// What the host asks of the UI engine's view controller. Destroying the controller shuts the engine down.
class ViewController {
public:
    virtual ~ViewController() = default;

    // The native window of the engine's view; nullptr when the controller has no view.
    virtual HWND viewWindow() const = 0;
    // Every message of the top-level window is offered here first; an answer ends its handling.
    virtual std::optional<LRESULT> handleTopLevelWindowMessage(HWND window, UINT message, WPARAM wparam,
                                                               LPARAM lparam) = 0;
    virtual void reloadSystemFonts() = 0;
    virtual void setNextFrameCallback(std::function<void()> callback) = 0;
    virtual void forceRedraw() = 0;
    virtual PluginRegistrar *registrarForPlugin(const std::string &pluginName) = 0;
    // The top-level window the view is shown in, once it exists: an engine whose windows must know their
    // native parent (to place popups, to move focus, to hide and show the whole program) learns it here.
    virtual void attachToHostWindow(HWND) {}
};

// The process-wide side of the engine.
class EngineRuntime {
public:
    virtual ~EngineRuntime() = default;

    // Creates the engine from the project and a view controller of the given pixel size that owns it.
    // nullptr when the engine cannot be created; the engine reports why on standard error.
    virtual std::unique_ptr<ViewController> createViewController(int width, int height,
                                                                 const EngineProject &project) = 0;
    virtual UINT dpiForMonitor(HMONITOR monitor) = 0;
    // After the process got a new console, the engine's own output streams must follow.
    virtual void resynchronizeOutputStreams() = 0;
    // Gets, translates and dispatches this thread's messages until the quit message arrives, and gives the
    // exit code. An engine with an event loop of its own runs that instead, so that its own requests to end
    // (with their exit codes) are heard.
    virtual int runMessageLoop();
};

// A native plugin and how it registers with the engine.
struct NativePlugin {
    std::string name;
    std::function<void(PluginRegistrar *)> registerWith;
};
