#pragma once

#include "engine_project.h"
#include "view_controller.h"
#include "win32_window.h"

#include <memory>
#include <vector>

// The top-level window that hosts the engine's view. It stays hidden until the engine has drawn its first
// frame, and shuts the engine down when it is destroyed.
class EngineWindow final : public Win32Window {
public:
    EngineWindow(EngineRuntime &engine, EngineProject project, std::vector<NativePlugin> plugins);
    ~EngineWindow() override;

protected:
    LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
    bool onCreate() override;
    void onDestroy() override;

private:
    EngineProject m_project;
    std::vector<NativePlugin> m_plugins;
    std::unique_ptr<ViewController> m_viewController;
};
