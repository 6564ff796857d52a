#pragma once

#include "platform/folder_system.h"

// Folders on Windows: listings and creation on a worker thread, Explorer to show a folder.
class WindowsFolderSystem final : public FolderSystem {
public:
    QCoro::Task<DirectoryAccess> checkDirectory(QString path) override;
    QCoro::Task<> createDirectory(QString path) override;
    QCoro::Task<> openFolder(QString path) override;
};
