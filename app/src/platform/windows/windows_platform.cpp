#include "platform/platform.h"

#include "platform/desktop_notifier.h"
#include "platform/windows/windows_appearance.h"
#include "platform/windows/windows_data_protection.h"
#include "platform/windows/windows_folder_identity_reader.h"
#include "platform/windows/windows_folder_system.h"
#include "platform/windows/windows_folder_watcher.h"
#include "platform/windows/windows_known_folders.h"
#include "platform/windows/windows_login_start.h"
#include "platform/windows/windows_sync_folder_paths.h"
#include "platform/windows/windows_url_opener.h"

#include <QDir>

#include <windows.h>

void Platform::prepareProcess()
{
    // vellumix-cli writes UTF-8; a console shows it as such only when told so.
    SetConsoleOutputCP(CP_UTF8);
}

std::unique_ptr<KnownFolders> Platform::knownFolders()
{
    return std::make_unique<WindowsKnownFolders>();
}

std::unique_ptr<DataProtection> Platform::dataProtection(const QString &)
{
    // DPAPI keeps its keys with the user's profile: nothing to keep beside the preferences.
    return std::make_unique<WindowsDataProtection>();
}

std::unique_ptr<Appearance> Platform::appearance()
{
    return std::make_unique<WindowsAppearance>();
}

std::unique_ptr<UrlOpener> Platform::urlOpener()
{
    return std::make_unique<WindowsUrlOpener>();
}

std::unique_ptr<SyncFolderPaths> Platform::syncFolderPaths()
{
    return std::make_unique<WindowsSyncFolderPaths>();
}

std::unique_ptr<FolderSystem> Platform::folderSystem()
{
    return std::make_unique<WindowsFolderSystem>();
}

std::unique_ptr<FolderIdentityReader> Platform::folderIdentityReader()
{
    return std::make_unique<WindowsFolderIdentityReader>();
}

std::unique_ptr<FolderWatcher> Platform::folderWatcher()
{
    return std::make_unique<WindowsFolderWatcher>();
}

std::unique_ptr<LoginStart> Platform::loginStart(const QString &programFolder)
{
    return std::make_unique<WindowsLoginStart>(QDir(programFolder).filePath(QStringLiteral("Vellumix.exe")));
}

std::unique_ptr<DesktopNotifier> Platform::systemNotifier()
{
    // The tray icon's balloon is Windows' own way for a program without a notification package.
    return nullptr;
}
