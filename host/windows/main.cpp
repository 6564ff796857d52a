// The Windows program: Qt's application object for the engine, then the host's start-up and message loop.

#include "host_program.h"
#include "qt_engine_runtime.h"

#include <QApplication>

#include <windows.h>


int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    // Qt reads the process's command line itself on Windows; the engine's arguments come from it below.
    int argc = 1;
    char programName[] = "Vellumix";
    char *argv[] = {programName, nullptr};
    // A widgets application, as on Linux: the tray icon's menu is a widget.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumix"));
    QApplication::setOrganizationName(QStringLiteral("app.vellumix"));
    QtEngineRuntime engine;
    return HostProgram::run(engine, defaultNativePlugins(), GetCommandLineW());
}
