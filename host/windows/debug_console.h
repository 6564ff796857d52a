#pragma once

#include "view_controller.h"

// Console output for a GUI program: the parent's console when started from one, otherwise a console of its
// own while a debugger is attached.
namespace DebugConsole {

void prepare(EngineRuntime &engine);

} // namespace DebugConsole
