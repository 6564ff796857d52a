#pragma once

#include "services/cloud_file_client.h"

#include <functional>

class VellumixCloudApiService;

// The file store's view of the real cloud client.
class CloudApiFileClient final : public CloudFileClient {
    Q_DISABLE_COPY_MOVE(CloudApiFileClient)
public:
    explicit CloudApiFileClient(VellumixCloudApiService &api)
        : m_api([service = &api]() -> VellumixCloudApiService & { return *service; })
    {
    }
    // Looks the client up at the first call, so building the file store needs no identity provider yet.
    explicit CloudApiFileClient(std::function<VellumixCloudApiService &()> api) : m_api(std::move(api)) {}

    QCoro::Task<QList<RemoteCloudFile>> listCloudFiles() override;
    QCoro::Task<VellumixCloudUploadResult> uploadFile(std::optional<QString> cloudFileId, QString localPath,
                                                      QString fileName, QString mimeType, QString relativePath,
                                                      CloudTransferProgress onProgress = {},
                                                      CloudTransferCancellation cancellation = {}) override;
    QCoro::Task<QString> downloadFile(QString cloudFileId, QString targetPath, CloudTransferProgress onProgress = {},
                               CloudTransferCancellation cancellation = {}, CloudCopy copy = {}) override;

private:
    std::function<VellumixCloudApiService &()> m_api;
};
