#pragma once

#include "net/http_client.h"
#include "transfer/cloud_copy.h"
#include "transfer/transfer_records.h"

class HashingSink;
class QFile;

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// One cloud file's bytes into a local file. The bytes go to a hidden partial file beside it, named after
// the cloud file, which a cut (a broken connection, a short body, a cancelled run) leaves in place with a
// record of the cloud copy it belongs to; the next download of the same, unchanged copy asks only for the
// rest (a Range request), once the bytes it holds proved to be those that arrived: the digest of each
// block is kept with the record as it is written, and a block that no longer matches it is fetched again
// with all after it. The whole file's size is checked, its hash taken over all its bytes and compared with
// the blob store's MD5 where it names one, before it takes the given name. A copy that changed meanwhile,
// or an answer that does not fit, starts again.
class ResumableDownload final {
    Q_DISABLE_COPY_MOVE(ResumableDownload)
public:
    ResumableDownload(HttpClient &http, TransferRecords &records, std::atomic<qint64> &bytesReceived);

    // Writes the bytes at `url` to `targetPath`, over an existing file only once they are complete; gives
    // their SHA-1. A copy smaller than one block of `blockSize` bytes goes without a record: a cut of it
    // costs less than keeping one. Fails with CloudTransferException for a cut, VellumixCloudException for a refusal,
    // LocalFileException for the disk.
    QCoro::Task<QString> receive(QString url, QString cloudFileId, QString targetPath, CloudCopy copy, qint64 blockSize,
                                 std::function<void(qint64 done, qint64 total)> onProgress,
                                 std::shared_ptr<HttpCancellation> cancellation);

    // The hidden partial file of a cloud file in the folder of `targetPath`.
    static QString partialPathFor(const QString &targetPath, const QString &cloudFileId);

private:
    // Where the bytes go: `work` (the partial file, or a temporary of its own) until they take `target`.
    struct Files {
        QString target;
        QString work;
        bool resumable = false;
    };
    // What one request brought.
    struct Fetched {
        HttpResponse response;
        // A failure of the request; `cut` when the bytes so far are worth keeping for the next try.
        std::exception_ptr failure;
        bool cut = false;
        // The file holds what arrived (and, complete, is on the disk).
        bool flushed = false;
        qint64 received = 0;
    };

    // The record of a partial file that belongs to this very copy, if there is one.
    QCoro::Task<std::optional<TransferRecords::Download>> recall(QString partial, QString cloudFileId, CloudCopy copy);
    // The partial file made empty, and recorded for this copy with no block yet.
    QCoro::Task<> startAnew(QString partial, QString cloudFileId, CloudCopy copy, qint64 blockSize);
    // One GET from `offset` into `file` through `hashing`; the file is flushed and closed afterwards.
    QCoro::Task<Fetched> fetch(QString url, QFile &file, HashingSink &hashing, qint64 offset,
                               std::function<void(qint64, qint64)> onProgress,
                               std::shared_ptr<HttpCancellation> cancellation);
    // Throws when the answer refused the copy, the disk did not take it, or the body ended early.
    QCoro::Task<> checkComplete(const Files &files, const Fetched &fetched, QString fileError);
    QCoro::Task<> drop(const Files &files);
    QCoro::Task<> place(const Files &files);

    HttpClient &m_http;
    TransferRecords &m_records;
    std::atomic<qint64> &m_bytesReceived;
    // Partial files a download of this process is writing: a second download of the same cloud file into
    // the same folder at the same time goes without one.
    QSet<QString> m_inUse;
};
