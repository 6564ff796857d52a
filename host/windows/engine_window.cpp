/*
 * Hosts the engine's view in a native window. Creation sizes the view to the client area,
 * registers the plugins and embeds the view, and the window is shown from the next-frame callback.
 * While the view controller exists it sees each message before the base class does.
 */
#include "engine_window.h"

#include <utility>

EngineWindow::EngineWindow(EngineRuntime &engine, EngineProject project, std::vector<NativePlugin> plugins)
    : Win32Window(engine)
    , m_project(std::move(project))
    , m_plugins(std::move(plugins))
{
}

EngineWindow::~EngineWindow()
{
    // Destroyed here rather than in the base destructor, where this class's destruction hook no longer runs.
    destroy();
}

bool EngineWindow::onCreate()
{
    if (!Win32Window::onCreate())
        return false;

    const RECT frame = clientArea();
    m_viewController = engine().createViewController(frame.right - frame.left, frame.bottom - frame.top, m_project);
    if (!m_viewController || !m_viewController->viewWindow())
        return false;

    for (const NativePlugin &plugin : m_plugins)
        plugin.registerWith(m_viewController->registrarForPlugin(plugin.name));

    m_viewController->attachToHostWindow(handle());
    setChildContent(m_viewController->viewWindow());
    // Set before the redraw is forced, so that the frame it brings about can already show the
    // window.
    m_viewController->setNextFrameCallback([this] { show(); });
    m_viewController->forceRedraw();
    return true;
}

void EngineWindow::onDestroy()
{
    // Released before the base class's cleanup; messages that still arrive find no controller and
    // go straight to the base handler.
    m_viewController.reset();
    Win32Window::onDestroy();
}

LRESULT EngineWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    if (m_viewController) {
        if (const auto answer = m_viewController->handleTopLevelWindowMessage(window, message, wparam, lparam))
            return *answer;
    }
    // Reached only if the engine gave no answer of its own; the base class still gets the message
    // afterwards.
    if (message == WM_FONTCHANGE && m_viewController)
        m_viewController->reloadSystemFonts();
    return Win32Window::messageHandler(window, message, wparam, lparam);
}
