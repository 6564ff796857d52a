#pragma once

#include <string>
#include <vector>

// What the engine is started with: the three paths inside the program's data folder (relative to the
// program's folder) and the entry-point arguments. No entry-point name: the application library's default entry runs.
struct EngineProject {
    std::wstring assetsPath;
    std::wstring icuDataPath;
    std::wstring applicationLibraryPath;
    std::vector<std::string> entrypointArguments;

    static EngineProject fromDataFolder(const std::wstring &dataFolder);
};
