#pragma once

// The engine over Qt Quick, for the Windows program only (needs Qt for Windows).
//
// The view is a plain QWindow created at once, whose native window becomes the host window's child
// content. The application library loads its root window asynchronously; when it appears it is made a
// child of that view and fills it, and its first swapped frame runs the next-frame callback. The event
// loop is Qt's.

#include "view_controller.h"

#include <QLibrary>

#include <memory>
#include <string>
#include <vector>

class QQmlApplicationEngine;
class QWindow;

// Hands a plugin object to the application library under the plugin's name.
struct PluginRegistrar {
    using RegisterNativePlugin = void (*)(const char *name, void *plugin);
    std::string name;
    RegisterNativePlugin registerWithApplication = nullptr;

    void add(void *plugin) const
    {
        if (registerWithApplication)
            registerWithApplication(name.c_str(), plugin);
    }
};

class QtEngineRuntime final : public EngineRuntime {
public:
    std::unique_ptr<ViewController> createViewController(int width, int height,
                                                         const EngineProject &project) override;
    UINT dpiForMonitor(HMONITOR monitor) override;
    void resynchronizeOutputStreams() override;
    int runMessageLoop() override;
};

// The native plugins of the program, in registration order. The identity provider is a client inside the
// application library, so the folder picker is the only plugin that lives in a library of its own.
std::vector<NativePlugin> defaultNativePlugins();
