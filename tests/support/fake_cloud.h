#pragma once

#include "services/cloud_file_client.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <boost/json/object.hpp>

#include <functional>
#include <optional>

// A scripted cloud for reconciliation tests: an ordered in-memory listing, uploads that read the real local
// file, downloads that write real files, every call recorded, and failures injected by call number.
class FakeCloud final : public CloudFileClient {
public:
    struct File {
        QString id;
        QString relativePath;
        QByteArray bytes;
        std::optional<QString> mimeType;
        std::optional<QDateTime> updatedAt;
        // Listed instead of the usual members when set (for odd listing entries).
        std::optional<boost::json::object> rawEntry;
    };
    struct Upload {
        std::optional<QString> cloudFileId;
        QString localPath;
        QString fileName;
        QString mimeType;
        QString relativePath;
    };
    struct Download {
        QString cloudFileId;
        QString targetPath;
    };

    // Adds a cloud file at the end of the listing and returns its id ("c1", "c2", ... unless given).
    QString add(const QString &relativePath, const QByteArray &bytes, std::optional<QDateTime> updatedAt = {},
                QString id = {});
    File *byId(const QString &id);
    File *byPath(const QString &relativePath);
    QList<File> &files() { return m_files; }
    // The bytes of every cloud file below `prefix` ("Docs"; empty for all), by path below it: the form of
    // folderSnapshot, so that a test states "the folder holds what the cloud holds" in one comparison.
    QMap<QString, QByteArray> tree(const QString &prefix = {}) const;

    // The Nth call (1-based, counted over the fake's life) of that kind fails with this text.
    void failUpload(int call, QString message) { m_uploadFailure = {call, std::move(message)}; }
    void failDownload(int call, QString message) { m_downloadFailure = {call, std::move(message)}; }
    void failListing(std::optional<QString> message) { m_listingFailure = std::move(message); }
    // Every upload to that cloud path fails with this text (whatever the order of the calls).
    void failUploadOf(QString relativePath, QString message) { m_pathFailure = {std::move(relativePath), std::move(message)}; }

    // Uploads and downloads take these many milliseconds, call by call (repeating), so that several can
    // be in flight at once and finish out of order. None by default.
    void setLatencies(QList<int> millis) { m_latencies = std::move(millis); }
    // The most uploads and downloads that were in flight at the same time.
    int mostInFlight() const { return m_mostInFlight; }

    // Called while an upload is under way (after its bytes were read) and while a download is under way
    // (before its bytes are written, with the path written to): a test changes the local side there.
    std::function<void(const QString &localPath)> duringUpload;
    std::function<void(const QString &targetPath)> duringDownload;

    const QList<Upload> &uploads() const { return m_uploads; }
    const QList<Download> &downloads() const { return m_downloads; }
    int listings() const { return m_listings; }
    void clearCalls();

    QCoro::Task<QList<RemoteCloudFile>> listCloudFiles() override;
    QCoro::Task<VellumixCloudUploadResult> uploadFile(std::optional<QString> cloudFileId, QString localPath,
                                                      QString fileName, QString mimeType, QString relativePath,
                                                      CloudTransferProgress onProgress = {},
                                                      CloudTransferCancellation cancellation = {}) override;
    QCoro::Task<QString> downloadFile(QString cloudFileId, QString targetPath, CloudTransferProgress onProgress = {},
                               CloudTransferCancellation cancellation = {}, CloudCopy copy = {}) override;

private:
    struct Failure {
        int call = 0;
        QString message;
    };

    QList<File> m_files;
    QList<Upload> m_uploads;
    QList<Download> m_downloads;
    int m_uploadCalls = 0;
    int m_downloadCalls = 0;
    int m_listings = 0;
    int m_nextId = 1;
    std::optional<Failure> m_uploadFailure;
    std::optional<Failure> m_downloadFailure;
    std::optional<QString> m_listingFailure;
    std::optional<std::pair<QString, QString>> m_pathFailure;
    QList<int> m_latencies;
    int m_calls = 0;
    int m_inFlight = 0;
    int m_mostInFlight = 0;

    static VellumixCloudUploadResult uploaded(const File &file, const QDateTime &now);
    // Waits the next latency; a transfer cancelled meanwhile fails as the real one does.
    QCoro::Task<> travel(CloudTransferCancellation cancellation);
};
