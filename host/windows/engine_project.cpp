/*
 * Derives the engine's three paths by appending fixed names to the data folder, leaving the
 * arguments empty.
 */
#include "engine_project.h"

EngineProject EngineProject::fromDataFolder(const std::wstring &dataFolder)
{
    EngineProject project;
    project.assetsPath = dataFolder + L"\\engine_assets";
    project.icuDataPath = dataFolder + L"\\icudtl.dat";
    project.applicationLibraryPath = dataFolder + L"\\app.dll";
    return project;
}
