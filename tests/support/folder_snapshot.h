#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Every file below `folder` with its bytes, by relative path; links are listed with their target ("-> …"),
// never followed, so a test sees exactly what a run left on disk.
QMap<QString, QByteArray> folderSnapshot(const QString &folder);
