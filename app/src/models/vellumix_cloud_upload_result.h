#pragma once

#include "models/remote_cloud_file.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The outcome of one upload: the cloud file id the service named, the local size when the upload began and
// the local time at which it finished.
struct VellumixCloudUploadResult {
    QString fileId;
    qint64 sizeBytes = 0;
    QDateTime uploadedAt;
    // The SHA-1 of the bytes sent, when they were read once from start to end; absent otherwise.
    std::optional<QString> sentHash = std::nullopt;
    // The bytes sent were not those of one version of the file (it was written to while they were read),
    // and the blob store took them all the same.
    bool mixed = false;
    // The uploaded file as the service's listing shows it, when its answer named it (with the same id).
    std::optional<RemoteCloudFile> listed = std::nullopt;
};
