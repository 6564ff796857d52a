/*
 * Runs the host's start-up, message loop and shutdown in one blocking call, and supplies the
 * default loop for engines without their own.
 */
#include "host_program.h"

#include "command_line.h"
#include "debug_console.h"
#include "engine_window.h"

#include <objbase.h>

#include <memory>
#include <utility>

namespace HostProgram {

int run(EngineRuntime &engine, std::vector<NativePlugin> plugins, const wchar_t *commandLine)
{
    DebugConsole::prepare(engine);

    // Shell dialogs such as the folder picker need a single-threaded apartment on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineProject project = EngineProject::fromDataFolder(L"data");
    project.entrypointArguments = CommandLine::utf8Arguments(commandLine);

    auto window = std::make_unique<EngineWindow>(engine, std::move(project), std::move(plugins));
    if (!window->create(L"Vellumix", {10, 10}, {1280, 720})) {
        window.reset();
        CoUninitialize();
        return 1;
    }
    // Set only after creation succeeded, so a window torn down on the failure path posts no quit
    // message.
    window->setQuitOnClose(true);

    const int exitCode = engine.runMessageLoop();

    CoUninitialize();
    window.reset();
    return exitCode;
}

} // namespace HostProgram

int EngineRuntime::runMessageLoop()
{
    MSG message;
    int result;
    // GetMessageW gives 0 for the quit message and -1 for an error; a plain non-zero test would
    // keep looping on the error.
    while ((result = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return result == 0 ? static_cast<int>(message.wParam) : 1;
}
