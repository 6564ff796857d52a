#include "services/cloud_api_file_client.h"

#include "services/vellumix_cloud_api_service.h"

#include <stdexcept>

// Scratch: the cloud operations arrive with the cloud session.
QCoro::Task<QList<boost::json::object>> CloudApiFileClient::listCloudFiles()
{
    throw std::runtime_error("cloud client not wired yet");
    co_return {};
}

QCoro::Task<VellumixCloudUploadResult> CloudApiFileClient::uploadFile(std::optional<QString>, QString, QString,
                                                                      QString, QString, CloudTransferProgress)
{
    throw std::runtime_error("cloud client not wired yet");
    co_return {};
}

QCoro::Task<> CloudApiFileClient::downloadFile(QString, QString, CloudTransferProgress)
{
    throw std::runtime_error("cloud client not wired yet");
    co_return;
}
