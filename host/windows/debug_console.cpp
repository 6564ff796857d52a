/*
 * Leaves the streams alone if the parent's console attaches or no debugger is present; otherwise
 * allocates a console, redirects stdout and stderr, then has the engine resynchronise its streams.
 */
#include "debug_console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace DebugConsole {

void prepare(EngineRuntime &engine)
{
    if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent())
        return;
    if (!AllocConsole())
        return;
    if (!std::freopen("CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (!std::freopen("CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    engine.resynchronizeOutputStreams();
}

} // namespace DebugConsole
