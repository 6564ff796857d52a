#pragma once

#include "platform/folder_system.h"

#include <QStringList>

// Folders on Linux: QDir listings on a worker thread and the desktop's file manager through xdg-open.
class LinuxFolderSystem final : public FolderSystem {
public:
    // `opener` is the program that shows a folder; tests point it elsewhere.
    explicit LinuxFolderSystem(QString opener = QStringLiteral("xdg-open"));

    QCoro::Task<DirectoryAccess> checkDirectory(QString path) override;
    QCoro::Task<> createDirectory(QString path) override;
    QCoro::Task<> openFolder(QString path) override;

    // The arguments handed to the opener: one, the absolute path, so that no path reads as an option.
    static QStringList openerArguments(const QString &path);

private:
    QString m_opener;
};
