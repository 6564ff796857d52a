#include "qt_engine_runtime.h"

#include <QCoreApplication>
#include <QDir>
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

class QtViewController final : public ViewController {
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
        QObject::connect(m_engine.get(), &QQmlApplicationEngine::objectCreated, m_view.get(),
                         [this](QObject *root, const QUrl &) { adoptRoot(qobject_cast<QQuickWindow *>(root)); });
        QObject::connect(m_view.get(), &QWindow::widthChanged, m_view.get(), [this] { fitRoot(); });
        QObject::connect(m_view.get(), &QWindow::heightChanged, m_view.get(), [this] { fitRoot(); });
    }

    ~QtViewController() override
    {
        // The engine goes first: it owns the root window, which is a child of the view.
        m_engine.reset();
        m_view.reset();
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

    std::optional<LRESULT> handleTopLevelWindowMessage(HWND, UINT, WPARAM, LPARAM) override
    {
        // Qt handles input in its own windows; nothing of the top-level window needs its answer.
        return std::nullopt;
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

private:
    void adoptRoot(QQuickWindow *root)
    {
        if (!root)
            return;
        m_root = root;
        root->setParent(m_view.get());
        root->setFlag(Qt::FramelessWindowHint);
        fitRoot();
        root->show();
        // Qt renders only into exposed windows, and a child of the hidden host window is not exposed: the
        // host is shown as soon as the root is in place, and the first frame follows at once.
        if (auto callback = std::exchange(m_nextFrame, nullptr))
            callback();
    }

    void fitRoot()
    {
        if (m_root)
            m_root->setGeometry(0, 0, m_view->width(), m_view->height());
    }

    std::unique_ptr<QLibrary> m_library;
    PluginRegistrar::RegisterNativePlugin m_registerPlugin;
    AppMain m_appMain;
    std::unique_ptr<QWindow> m_view;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_root = nullptr;
    std::function<void()> m_nextFrame;
    std::map<std::string, PluginRegistrar> m_registrars;
    bool m_started = false;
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
