#pragma once

#include "net/http_client.h"
#include "transfer/transfer_records.h"
#include "transfer/transfer_settings.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// One file sent to its blob in blocks (Put Block, several at once), then made the blob's content (Put
// Block List), both through the upload URL the service handed out. The blocks the blob store holds are
// written down as they arrive (TransferRecords), so a cut upload of the same unchanged file sends only the
// rest. Memory holds the blocks in flight, read from disk as they go, never the file. The list is committed
// only when the file still has the change key it had when its blocks began: blocks of two versions never
// become the blob.
class BlockUpload final {
    Q_DISABLE_COPY_MOVE(BlockUpload)
public:
    struct Source {
        QString localPath;
        qint64 sizeBytes = 0;
        QString changeKey;
        QByteArray mimeType;
    };
    struct Outcome {
        int status = 0;        // of the request that ended the upload: the commit's when it got that far
        qint64 sentBytes = 0;  // file bytes that went over the wire for this upload
        bool resumed = false;  // blocks of an earlier, cut upload were used
        // The file's size or time moved while its blocks went up: the list was not committed.
        bool sourceChanged = false;
    };

    BlockUpload(HttpClient &http, TransferRecords &records, TransferSettings settings,
                std::atomic<qint64> &bytesSent);

    // Sends `source` to the blob behind `uploadUrl` of the cloud file `fileId`. A failing block ends the
    // upload with that block's status, the others cancelled; transport failures pass through.
    QCoro::Task<Outcome> send(QString uploadUrl, QString fileId, Source source,
                              std::function<void(qint64 done, qint64 total)> onProgress,
                              std::shared_ptr<HttpCancellation> cancellation);

    // The URL of one operation on the blob: the SAS URL with the operation's own query members after it.
    static QUrl operationUrl(const QString &uploadUrl, const QByteArray &query);

private:
    // Sends every block not yet in `record.sent`; the status of the first that failed, else 0.
    QCoro::Task<int> sendBlocks(QString uploadUrl, Source source, TransferRecords::Upload record,
                                std::function<void(qint64, qint64)> onProgress,
                                std::shared_ptr<HttpCancellation> cancellation, qint64 &sentBytes);
    QCoro::Task<HttpResponse> sendBlock(QString uploadUrl, QString localPath, qint64 offset, qint64 length,
                                        QByteArray blockId, std::function<void(qint64, qint64)> onProgress,
                                        std::shared_ptr<HttpCancellation> cancellation);
    QCoro::Task<int> commit(QString uploadUrl, Source source, TransferRecords::Upload record,
                            std::shared_ptr<HttpCancellation> cancellation);

    HttpClient &m_http;
    TransferRecords &m_records;
    TransferSettings m_settings;
    std::atomic<qint64> &m_bytesSent;
};
