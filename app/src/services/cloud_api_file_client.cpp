/*
 * Passes the file store's cloud operations on to the cloud API service, which is fetched through
 * m_api anew on each call, so that function must be set and must return a live service every time.
 */
#include "services/cloud_api_file_client.h"

#include "services/vellumix_cloud_api_service.h"

QCoro::Task<QList<RemoteCloudFile>> CloudApiFileClient::listCloudFiles()
{
    // This is an ordinary function without co_await: it returns the service's own task, so an
    // exception thrown by the lookup in m_api() reaches the caller at once, not when the task is
    // awaited.
    return m_api().listCloudFiles();
}

QCoro::Task<VellumixCloudUploadResult> CloudApiFileClient::uploadFile(std::optional<QString> cloudFileId,
                                                                      QString localPath, QString fileName,
                                                                      QString mimeType, QString relativePath,
                                                                      CloudTransferProgress onProgress,
                                                                      CloudTransferCancellation cancellation)
{
    return m_api().uploadFile(std::move(cloudFileId), std::move(localPath), std::move(fileName), std::move(mimeType),
                              std::move(relativePath), std::move(onProgress), std::move(cancellation));
}

QCoro::Task<QString> CloudApiFileClient::downloadFile(QString cloudFileId, QString targetPath, CloudTransferProgress onProgress,
                                               CloudTransferCancellation cancellation, CloudCopy copy)
{
    return m_api().downloadFile(std::move(cloudFileId), std::move(targetPath), std::move(onProgress),
                                std::move(cancellation), std::move(copy));
}
