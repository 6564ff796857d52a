#pragma once

#include "models/remote_cloud_file.h"
#include "models/vellumix_cloud_upload_result.h"
#include "net/http_client.h"
#include "transfer/cloud_copy.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>


#include <functional>
#include <memory>
#include <optional>

// Bytes moved so far and the total (-1 while unknown).
using CloudTransferProgress = std::function<void(qint64 done, qint64 total)>;

// Ends transfers early; the operation then fails with HttpCancelledException.
using CloudTransferCancellation = std::shared_ptr<HttpCancellation>;

// The three cloud operations the file store builds on. The real one forwards to the cloud API service;
// unit tests script a cloud of their own.
class CloudFileClient {
public:
    virtual ~CloudFileClient() = default;

    // The listing, in the service's order: one cloud file per object the service listed.
    virtual QCoro::Task<QList<RemoteCloudFile>> listCloudFiles() = 0;
    // Uploads the file at `localPath` under the cloud path `relativePath`, replacing the cloud copy with
    // `cloudFileId` when one is given.
    virtual QCoro::Task<VellumixCloudUploadResult> uploadFile(std::optional<QString> cloudFileId, QString localPath,
                                                              QString fileName, QString mimeType,
                                                              QString relativePath,
                                                              CloudTransferProgress onProgress = {},
                                                              CloudTransferCancellation cancellation = {}) = 0;
    // Writes the cloud file's bytes to `targetPath`; an existing file there is replaced only by a complete copy.
    // Gives the content hash of the bytes written (lower-case hexadecimal SHA-1), taken on the way. `copy`
    // is what the listing says of the cloud copy: a cut download of the same copy goes on where it stopped.
    virtual QCoro::Task<QString> downloadFile(QString cloudFileId, QString targetPath, CloudTransferProgress onProgress = {},
                                       CloudTransferCancellation cancellation = {}, CloudCopy copy = {}) = 0;
};
