#include "qt_engine_runtime.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QWindow>

#include <shellscalingapi.h>

#include <cstdio>
#include <map>
#include <utility>

namespace {

using AppMain = void (*)(QQmlApplicationEngine *);
using CreatePlugin = void *(*)();

QString besideProgram(const std::wstring &relative)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromStdWString(relative));
}

// The view is a plain Qt window inside the host window; the application's root window, which the library
// loads once its start-up has run, becomes a child of that view and fills it. The host window itself is
// known to Qt as a foreign window, the parent of the view: the application hides, shows and raises that
// one (the whole program), and a close request of the host reaches the application as its close event.
class QtViewController final : public QObject, public ViewController {
    Q_DISABLE_COPY_MOVE(QtViewController)
public:
    QtViewController(std::unique_ptr<QLibrary> library, PluginRegistrar::RegisterNativePlugin registerPlugin,
                     AppMain appMain, int width, int height)
        : m_library(std::move(library))
        , m_registerPlugin(registerPlugin)
        , m_appMain(appMain)
        , m_view(std::make_unique<QWindow>())
        , m_engine(std::make_unique<QQmlApplicationEngine>())
    {
        m_view->setFlag(Qt::FramelessWindowHint);
        m_view->resize(width, height);
        m_view->create();
        QObject::connect(m_engine.get(), &QQmlApplicationEngine::objectCreated, this,
                         [this](QObject *root, const QUrl &) { adoptRoot(qobject_cast<QQuickWindow *>(root)); });
        QObject::connect(m_view.get(), &QWindow::widthChanged, this, [this] { fitRoot(); });
        QObject::connect(m_view.get(), &QWindow::heightChanged, this, [this] { fitRoot(); });
    }

    ~QtViewController() override
    {
        // The engine goes first: it owns the root window, which is a child of the view, a child of the host.
        m_engine.reset();
        m_view.reset();
        m_host.reset();
    }

    // The application starts once the plugins are registered, on the first redraw.
    void startApplication()
    {
        if (m_started)
            return;
        m_started = true;
        m_appMain(m_engine.get());
    }

    HWND viewWindow() const override { return reinterpret_cast<HWND>(m_view->winId()); }

    void attachToHostWindow(HWND host) override
    {
        m_hostWindow = host;
        m_host.reset(QWindow::fromWinId(reinterpret_cast<WId>(host)));
        if (!m_host)
            return;
        m_view->setParent(m_host.get());
        // A child shows whenever its parent does.
        m_view->setVisible(true);
        // Installed before the application's own filters, so it sees a close event only when none of
        // those kept it.
        m_host->installEventFilter(this);
        QObject::connect(m_host.get(), &QWindow::visibleChanged, this, [this](bool visible) { showHost(visible); });
    }

    std::optional<LRESULT> handleTopLevelWindowMessage(HWND, UINT message, WPARAM wparam, LPARAM) override
    {
        switch (message) {
        case WM_CLOSE:
            // The application decides: it may keep running in the tray. Otherwise the window goes, and
            // with it the message loop.
            return askApplicationToClose() ? std::nullopt : std::optional<LRESULT>(0);
        case WM_ACTIVATE:
            if (LOWORD(wparam) == WA_INACTIVE)
                return std::nullopt;
            [[fallthrough]];
        case WM_SETFOCUS:
            // Every control lives in the root window: the keyboard goes there, not to the empty view.
            if (m_root) {
                SetFocus(reinterpret_cast<HWND>(m_root->winId()));
                return 0;
            }
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }

    // Qt has no public way to re-read the system's fonts; fonts installed while running appear after a restart.
    void reloadSystemFonts() override {}

    void setNextFrameCallback(std::function<void()> callback) override { m_nextFrame = std::move(callback); }

    void forceRedraw() override
    {
        startApplication();
        if (m_root)
            m_root->requestUpdate();
    }

    PluginRegistrar *registrarForPlugin(const std::string &name) override
    {
        PluginRegistrar &registrar = m_registrars[name];
        registrar.name = name;
        registrar.registerWithApplication = m_registerPlugin;
        return &registrar;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_host.get() && event->type() == QEvent::Close) {
            // Nothing kept the window: the host destroys it, which ends the program in order.
            m_closeAccepted = true;
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool askApplicationToClose()
    {
        if (!m_host)
            return true;
        m_closeAccepted = false;
        QCloseEvent event;
        QCoreApplication::sendEvent(m_host.get(), &event);
        return m_closeAccepted;
    }

    void adoptRoot(QQuickWindow *root)
    {
        if (!root || m_root)
            return;
        m_root = root;
        // Before the root shows itself (its visibility is applied after this signal), so it never appears
        // as a window of its own.
        root->setFlag(Qt::FramelessWindowHint);
        root->setParent(m_view.get());
        fitRoot();
        QObject::connect(root, &QQuickWindow::frameSwapped, this, [this] { onFrameSwapped(); },
                         Qt::QueuedConnection);
        // Qt draws only into windows on the screen: the host goes on the screen fully transparent, and
        // becomes visible with the first frame drawn into it.
        if (m_hostWindow) {
            SetWindowLongPtrW(m_hostWindow, GWL_EXSTYLE, GetWindowLongPtrW(m_hostWindow, GWL_EXSTYLE) | WS_EX_LAYERED);
            SetLayeredWindowAttributes(m_hostWindow, 0, 0, LWA_ALPHA);
        }
        if (m_host)
            m_host->setVisible(true);
    }

    void onFrameSwapped()
    {
        if (m_firstFrameShown || !m_root || !m_root->isExposed())
            return;
        m_firstFrameShown = true;
        if (m_hostWindow) {
            SetWindowLongPtrW(m_hostWindow, GWL_EXSTYLE,
                              GetWindowLongPtrW(m_hostWindow, GWL_EXSTYLE) & ~LONG_PTR(WS_EX_LAYERED));
            RedrawWindow(m_hostWindow, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
        }
        if (auto callback = std::exchange(m_nextFrame, nullptr))
            callback();
    }

    // What the application asks of the whole program's window.
    void showHost(bool visible)
    {
        if (!m_hostWindow)
            return;
        if (!visible) {
            ShowWindow(m_hostWindow, SW_HIDE);
        } else if (!m_firstFrameShown) {
            ShowWindow(m_hostWindow, SW_SHOWNOACTIVATE);
        } else {
            ShowWindow(m_hostWindow, IsIconic(m_hostWindow) ? SW_RESTORE : SW_SHOWNORMAL);
            SetForegroundWindow(m_hostWindow);
        }
    }

    void fitRoot()
    {
        if (m_root)
            m_root->setGeometry(0, 0, m_view->width(), m_view->height());
    }

    std::unique_ptr<QLibrary> m_library;
    PluginRegistrar::RegisterNativePlugin m_registerPlugin;
    AppMain m_appMain;
    HWND m_hostWindow = nullptr;
    std::unique_ptr<QWindow> m_host;
    std::unique_ptr<QWindow> m_view;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_root;
    std::function<void()> m_nextFrame;
    std::map<std::string, PluginRegistrar> m_registrars;
    bool m_started = false;
    bool m_firstFrameShown = false;
    bool m_closeAccepted = false;
};

} // namespace

std::unique_ptr<ViewController> QtEngineRuntime::createViewController(int width, int height,
                                                                      const EngineProject &project)
{
    auto library = std::make_unique<QLibrary>(besideProgram(project.applicationLibraryPath));
    auto registerPlugin = reinterpret_cast<PluginRegistrar::RegisterNativePlugin>(
        library->resolve("vellumixRegisterNativePlugin"));
    auto appMain = reinterpret_cast<AppMain>(library->resolve("vellumixMain"));
    if (!registerPlugin || !appMain) {
        std::fprintf(stderr, "Failed to create view controller.\n");
        std::fprintf(stderr, "%s\n", qPrintable(library->errorString()));
        return nullptr;
    }
    return std::make_unique<QtViewController>(std::move(library), registerPlugin, appMain, width, height);
}

UINT QtEngineRuntime::dpiForMonitor(HMONITOR monitor)
{
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return 96;
    return dpiX;
}

void QtEngineRuntime::resynchronizeOutputStreams()
{
    // Qt writes its diagnostics through the C runtime's stderr, which the console has just been attached to.
    std::fflush(stderr);
}

int QtEngineRuntime::runMessageLoop()
{
    // Qt's event loop is a Windows message loop too; run through Qt, QCoreApplication::exit is heard (the
    // tray's "Beenden", a failed start-up, a second start handing over), and the quit message the host
    // window posts when it is destroyed ends it as well.
    return QCoreApplication::exec();
}

std::vector<NativePlugin> defaultNativePlugins()
{
    return {{"directory_picker", [](PluginRegistrar *registrar) {
                 // MSVC names the library directory_picker.dll, MinGW libdirectory_picker.dll.
                 static QLibrary library(besideProgram(L"directory_picker.dll"));
                 if (!library.load())
                     library.setFileName(besideProgram(L"libdirectory_picker.dll"));
                 auto create = reinterpret_cast<CreatePlugin>(library.resolve("vellumixCreateDirectoryPicker"));
                 if (!create) {
                     std::fprintf(stderr, "Native plugin directory_picker not loaded: %s\n",
                                  qPrintable(library.errorString()));
                     return;
                 }
                 registrar->add(create());
             }}};
}
