#pragma once

#include <QDateTime>
#include <QString>

// The outcome of one upload: the cloud file id the service named, the local size when the upload began and
// the local time at which it finished.
struct VellumixCloudUploadResult {
    QString fileId;
    qint64 sizeBytes = 0;
    QDateTime uploadedAt;
};
