// The Windows program: Qt's application object for the engine, then the host's start-up and message loop.

#include "host_program.h"
#include "qt_engine_runtime.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTranslator>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// The arguments in the ANSI code page. Qt takes its arguments from the wide command line whenever the argv
// it is given matches that line, so every argument keeps its Unicode text (--background among them).
std::vector<std::string> ansiArguments(const wchar_t *commandLine)
{
    std::vector<std::string> result;
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(commandLine, &count);
    for (int i = 0; arguments && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_ACP, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(size > 0 ? size_t(size - 1) : 0, '\0');
        if (size > 1)
            WideCharToMultiByte(CP_ACP, 0, arguments[i], -1, argument.data(), size, nullptr, nullptr);
        result.push_back(std::move(argument));
    }
    if (arguments)
        LocalFree(arguments);
    if (result.empty())
        result.emplace_back("Vellumix");
    return result;
}

bool runsUnderWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Qt Quick draws with Direct3D 11 on Windows. Wine's Direct3D shows only the clear colour of Qt's scene, so
// there the program draws in software, unless QT_QUICK_BACKEND chooses otherwise.
void chooseRenderer()
{
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && runsUnderWine())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

// Everything the program says is German, so what Qt itself says is German too. The catalogues of the two
// modules the program uses, by name: the catalogue "qt" would also want those of modules it does not ship.
void loadQtGerman(QTranslator &base, QTranslator &declarative)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (base.load(german, QStringLiteral("qtbase"), QStringLiteral("_"), folder))
        QCoreApplication::installTranslator(&base);
    if (declarative.load(german, QStringLiteral("qtdeclarative"), QStringLiteral("_"), folder))
        QCoreApplication::installTranslator(&declarative);
}

} // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    std::vector<std::string> arguments = ansiArguments(GetCommandLineW());
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = int(arguments.size());

    chooseRenderer();
    // A widgets application, as on Linux: the tray icon's menu is a widget.
    QApplication application(argc, argv.data());
    QApplication::setApplicationName(QStringLiteral("Vellumix"));
    QApplication::setOrganizationName(QStringLiteral("app.vellumix"));
    QTranslator qtBaseGerman;
    QTranslator qtDeclarativeGerman;
    loadQtGerman(qtBaseGerman, qtDeclarativeGerman);

    QtEngineRuntime engine;
    return HostProgram::run(engine, defaultNativePlugins(), GetCommandLineW());
}
