#pragma once

#include <QString>
#include <QStringList>

// One sync folder prepared for a run: its local directory and its cloud prefix as configured.
struct VellumixSyncRoot {
    QString localPath;
    QString cloudPrefix;
    // Folders below it that are never synchronised (the program's own files), as "a/b/".
    QStringList excludedFolders;
};
