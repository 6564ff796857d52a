/*
 * Creates the Linux class behind each platform interface and hands it to the caller, who owns it
 * through the unique_ptr. The factory functions keep no state between calls. Two of them derive a
 * file path from a folder they are given, for data protection and for login start; the others take
 * no input.
 */
#include "platform/platform.h"

#include "platform/linux/linux_allocator_policy.h"
#include "platform/linux/linux_appearance.h"
#include "platform/linux/linux_data_protection.h"
#include "platform/linux/linux_desktop_notifier.h"
#include "platform/linux/linux_folder_identity_reader.h"
#include "platform/linux/linux_folder_system.h"
#include "platform/linux/linux_folder_watcher.h"
#include "platform/linux/linux_known_folders.h"
#include "platform/linux/linux_login_start.h"
#include "platform/linux/linux_sync_folder_paths.h"
#include "platform/linux/linux_url_opener.h"

#include <QDir>

void Platform::prepareProcess()
{
    LinuxAllocatorPolicy::returnLargeBlocksAtOnce();
}

std::unique_ptr<KnownFolders> Platform::knownFolders()
{
    return std::make_unique<LinuxKnownFolders>();
}

std::unique_ptr<DataProtection> Platform::dataProtection(const QString &applicationDataFolder)
{
    // An empty folder has to stay an empty key path: QDir("") means the working directory, so
    // joining would place the key file wherever the process happens to run.
    const QString keyFile = applicationDataFolder.isEmpty()
        ? QString()
        : QDir(applicationDataFolder).filePath(QStringLiteral("data_protection.key"));
    return std::make_unique<LinuxDataProtection>(keyFile, LinuxDataProtection::secretServiceLikelyAvailable());
}

std::unique_ptr<Appearance> Platform::appearance()
{
    return std::make_unique<LinuxAppearance>();
}

std::unique_ptr<UrlOpener> Platform::urlOpener()
{
    return std::make_unique<LinuxUrlOpener>();
}

std::unique_ptr<SyncFolderPaths> Platform::syncFolderPaths()
{
    return std::make_unique<LinuxSyncFolderPaths>();
}

std::unique_ptr<FolderSystem> Platform::folderSystem()
{
    return std::make_unique<LinuxFolderSystem>();
}

std::unique_ptr<FolderIdentityReader> Platform::folderIdentityReader()
{
    return std::make_unique<LinuxFolderIdentityReader>();
}

std::unique_ptr<FolderWatcher> Platform::folderWatcher()
{
    return std::make_unique<LinuxFolderWatcher>();
}

std::unique_ptr<LoginStart> Platform::loginStart(const QString &programFolder)
{
    // filePath() joins without resolving, so programFolder should be absolute: the path ends up in
    // an Exec line that the session reads later.
    return std::make_unique<LinuxLoginStart>(QDir(programFolder).filePath(QStringLiteral("vellumix")));
}

std::unique_ptr<DesktopNotifier> Platform::systemNotifier()
{
    // Never null on this system.
    return std::make_unique<LinuxDesktopNotifier>();
}
