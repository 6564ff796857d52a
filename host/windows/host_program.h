#pragma once

#include "view_controller.h"

#include <vector>

// The program from start to end: console, COM, the engine window, the message loop. Gives the exit code:
// 0 after the window was closed, 1 when the engine or the window could not be created.
namespace HostProgram {

int run(EngineRuntime &engine, std::vector<NativePlugin> plugins, const wchar_t *commandLine);

} // namespace HostProgram
