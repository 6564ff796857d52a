#pragma once

#include <QString>

#include <memory>

class Appearance;
class DataProtection;
class DesktopNotifier;
class FolderIdentityReader;
class FolderSystem;
class FolderWatcher;
class KnownFolders;
class LoginStart;
class SyncFolderPaths;
class UrlOpener;

// The one place that knows which operating system this is: each function makes the part behind a platform
// interface that this system uses. The build compiles exactly one implementation of it, from
// platform/<system>/; nothing else names a system's own classes.
class Platform final {
public:
    Platform() = delete;

    // Process-wide settings that must be made before anything else runs.
    static void prepareProcess();

    static std::unique_ptr<KnownFolders> knownFolders();
    // `applicationDataFolder` holds the preferences file; empty when there is none.
    static std::unique_ptr<DataProtection> dataProtection(const QString &applicationDataFolder);
    static std::unique_ptr<Appearance> appearance();
    static std::unique_ptr<UrlOpener> urlOpener();
    static std::unique_ptr<SyncFolderPaths> syncFolderPaths();
    static std::unique_ptr<FolderSystem> folderSystem();
    static std::unique_ptr<FolderIdentityReader> folderIdentityReader();
    static std::unique_ptr<FolderWatcher> folderWatcher();
    // Starting the desktop program `programFolder`/Vellumix (its name on this system) with the session.
    static std::unique_ptr<LoginStart> loginStart(const QString &programFolder);
    // The desktop's own notification service; null where the tray icon's message is the way to notify.
    static std::unique_ptr<DesktopNotifier> systemNotifier();
};
