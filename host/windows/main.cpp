// The Windows program: Qt's application object for the engine, then the host's start-up and message loop.

#include "host_program.h"
#include "qt_engine_runtime.h"

#include <QGuiApplication>

#include <windows.h>


int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    // Qt reads the process's command line itself on Windows; the engine's arguments come from it below.
    int argc = 1;
    char programName[] = "Vellumix";
    char *argv[] = {programName, nullptr};
    QGuiApplication application(argc, argv);
    QtEngineRuntime engine;
    return HostProgram::run(engine, defaultNativePlugins(), GetCommandLineW());
}
