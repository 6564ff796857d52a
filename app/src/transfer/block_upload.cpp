/*
 * Uploads a file in blocks and resumes an upload that was cut off. send() looks up the stored
 * record, reuses it if it fits, has sendBlocks() put up the missing blocks through several
 * workers, checks that the file is unchanged and then lets commit() join the blocks into the blob.
 * The workers share one Flight with the queue, the progress and the first failure. TransferRecords
 * keeps the nonce and the finished block indexes between calls, so a failed or cancelled upload
 * leaves its record in place.
 */
#include "transfer/block_upload.h"

#include "models/vellumix_file.h"
#include "transfer/block_list.h"
#include "transfer/file_range_device.h"
#include "utils/local_file_exception.h"
#include "utils/off_thread.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <exception>
#include <vector>

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// The blocks of one upload in flight: which is next, how far each has come, and the first failure.
struct Flight {
    QList<BlockList::Block> pending;
    qsizetype next = 0;
    qint64 held = 0; // bytes of the blocks done, earlier or now
    QHash<int, qint64> moving;
    int failedStatus = 0;
    std::exception_ptr error;
    // A stop of its own, so that one failed block can halt the others without cancelling the
    // caller's token.
    std::shared_ptr<HttpCancellation> stop = std::make_shared<HttpCancellation>();
    std::function<void(qint64, qint64)> onProgress;
    qint64 total = 0;

    void report()
    {
        if (!onProgress)
            return;
        // With 8 MiB held and two blocks at 1 and 3 MiB, 12 MiB is reported.
        qint64 done = held;
        for (const qint64 bytes : std::as_const(moving))
            done += bytes;
        onProgress(done, total);
    }
    bool over() const { return failedStatus != 0 || error || stop->isCancelled(); }
};

// As the upload's caller takes it; empty for a file that is gone.
QString changeKeyNow(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? VellumixFile::changeKey(info.size(), info.lastModified()) : QString();
}

} // namespace

BlockUpload::BlockUpload(HttpClient &http, TransferRecords &records, TransferSettings settings,
                         std::atomic<qint64> &bytesSent)
    : m_http(http), m_records(records), m_settings(settings.bounded()), m_bytesSent(bytesSent)
{
}

QUrl BlockUpload::operationUrl(const QString &uploadUrl, const QByteArray &query)
{
    const QByteArray base = uploadUrl.toUtf8();
    return QUrl::fromEncoded(base + (base.contains('?') ? "&" : "?") + query);
}

QCoro::Task<BlockUpload::Outcome> BlockUpload::send(QString uploadUrl, QString fileId, Source source,
                                                    std::function<void(qint64, qint64)> onProgress,
                                                    std::shared_ptr<HttpCancellation> cancellation)
{
    const qint64 blockSize = BlockList::blockSizeFor(source.sizeBytes, m_settings.blockSize);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto recall = [this, path = source.localPath, now] {
        m_records.pruneUploads(now);
        return m_records.upload(path);
    };
    const std::optional<TransferRecords::Upload> kept = co_await runOffThread(recall);

    Outcome outcome;
    TransferRecords::Upload record;
    // Only the very file whose blocks went up, to the same blob, cut into the same blocks.
    if (kept && kept->changeKey == source.changeKey && kept->fileId == fileId && kept->blockSize == blockSize
        && !kept->nonce.isEmpty()) {
        // A block index means an offset only together with the block size: index 3 starts at 12
        // MiB with 4 MiB blocks but at 24 MiB with 8 MiB blocks. The URL is not compared, so a new
        // URL for the same file id still resumes.
        record = *kept;
        outcome.resumed = !record.sent.isEmpty();
    }
    for (int attempt = 0;; ++attempt) {
        if (record.nonce.isEmpty()) {
            record = TransferRecords::Upload{source.localPath, source.changeKey, fileId, blockSize,
                                             BlockList::newNonce(), {}, now};
            // Stored before the first block goes out, so blocks marked as sent later belong to a
            // nonce that a next call can find.
            const auto start = [this, record] { m_records.putUpload(record); return true; };
            co_await runOffThread(start);
        }
        const int failed = co_await sendBlocks(uploadUrl, source, record, onProgress, cancellation, outcome.sentBytes);
        if (failed != 0) {
            outcome.status = failed;
            co_return outcome;
        }
        // Each block opens the file anew, so an edit in between could mix two contents. The check
        // comes after the last block and before the commit, and a changed file is not committed.
        const auto unchanged = [path = source.localPath, key = source.changeKey] { return changeKeyNow(path) == key; };
        if (!co_await runOffThread(unchanged)) {
            const auto forget = [this, path = source.localPath] { m_records.removeUpload(path); return true; };
            co_await runOffThread(forget);
            outcome.sourceChanged = true;
            co_return outcome;
        }
        outcome.status = co_await commit(uploadUrl, source, record, cancellation);
        // The blocks of a cut upload are gone once the blob store dropped them: it then refuses the list.
        // Once, every block again under a new nonce.
        const bool blocksLost = outcome.status == 400 && !record.sent.isEmpty() && attempt == 0;
        const auto forget = [this, path = source.localPath] { m_records.removeUpload(path); return true; };
        // After any other failed commit the record stays, and a next call that finds every block
        // marked goes straight to the commit.
        if (isSuccess(outcome.status) || !blocksLost) {
            if (isSuccess(outcome.status))
                co_await runOffThread(forget);
            co_return outcome;
        }
        co_await runOffThread(forget);
        // The empty nonce makes the next round start a new record; `attempt` is then 1, so a
        // second refusal is returned to the caller.
        record = {};
    }
}

// Returns 0 once all blocks are up, or the HTTP status of the first refused block; a local or
// transport error and a cancellation are thrown.
QCoro::Task<int> BlockUpload::sendBlocks(QString uploadUrl, Source source, TransferRecords::Upload record,
                                         std::function<void(qint64, qint64)> onProgress,
                                         std::shared_ptr<HttpCancellation> cancellation, qint64 &sentBytes)
{
    auto flight = std::make_shared<Flight>();
    flight->onProgress = std::move(onProgress);
    flight->total = source.sizeBytes;
    for (const BlockList::Block &block : BlockList::of(source.sizeBytes, record.blockSize, record.nonce)) {
        if (record.sent.contains(block.index))
            flight->held += block.length;
        else
            flight->pending.append(block);
    }
    // The connection ends with this object when the coroutine is done. The check after connecting
    // catches a cancellation that came before the connection was there.
    QObject link;
    if (cancellation) {
        QObject::connect(cancellation.get(), &HttpCancellation::cancelled, &link, [flight] { flight->stop->cancel(); });
        if (cancellation->isCancelled())
            flight->stop->cancel();
    }
    flight->report();

    // Each worker takes the next block in turn until none is left or one failed: the link stays busy
    // whichever block is slow.
    const auto worker = [this, flight, uploadUrl, path = source.localPath, &sentBytes]() -> QCoro::Task<> {
        // No suspension lies between the test of `next` and its increment, so workers resumed on
        // one thread never take the same block.
        while (!flight->over() && flight->next < flight->pending.size()) {
            const BlockList::Block block = flight->pending[flight->next++];
            flight->moving.insert(block.index, 0);
            const auto progress = [flight, index = block.index](qint64 done, qint64) {
                // A report arriving after the block has moved to `held` would count its bytes
                // twice.
                if (flight->moving.contains(index)) {
                    flight->moving[index] = done;
                    flight->report();
                }
            };
            try {
                const HttpResponse answer =
                    co_await sendBlock(uploadUrl, path, block.offset, block.length, block.id, progress, flight->stop);
                flight->moving.remove(block.index);
                if (!isSuccess(answer.status)) {
                    // Recorded before cancel(), as over() is true afterwards. Errors that the
                    // other workers meet because of the stop are thus not taken for the cause.
                    if (!flight->over())
                        flight->failedStatus = answer.status;
                    flight->stop->cancel();
                    break;
                }
                flight->held += block.length;
                sentBytes += block.length;
                m_bytesSent += block.length;
                // Marked only after the store's answer, so a resumed upload does not skip a block
                // that never arrived.
                const auto mark = [this, path, index = block.index] { m_records.markSent(path, index); return true; };
                co_await runOffThread(mark);
                flight->report();
            } catch (...) {
                flight->moving.remove(block.index);
                if (!flight->over())
                    flight->error = std::current_exception();
                flight->stop->cancel();
                break;
            }
        }
    };
    std::vector<QCoro::Task<>> workers;
    // Three pending blocks and a limit of eight give three workers; with none pending, one worker
    // starts and ends at once.
    const int count = int(qMin<qsizetype>(m_settings.blocksInFlight, qMax<qsizetype>(1, flight->pending.size())));
    for (int i = 0; i < count; ++i)
        workers.push_back(worker());
    // Every worker is awaited even after a failure: they refer to sentBytes and to the captures
    // inside `worker`, which must outlive them.
    for (QCoro::Task<> &running : workers)
        co_await std::move(running);

    if (flight->error)
        std::rethrow_exception(flight->error);
    if (flight->failedStatus != 0)
        co_return flight->failedStatus;
    // Neither an error nor a status is set at this point, so the stop came from the caller.
    if (flight->stop->isCancelled())
        throw HttpCancelledException();
    co_return 0;
}

QCoro::Task<HttpResponse> BlockUpload::sendBlock(QString uploadUrl, QString localPath, qint64 offset, qint64 length,
                                                 QByteArray blockId, std::function<void(qint64, qint64)> onProgress,
                                                 std::shared_ptr<HttpCancellation> cancellation)
{
    FileRangeDevice body(localPath, offset, length);
    if (!body.openRange())
        throw LocalFileException(LocalFileException::Operation::ReadFile, localPath, body.errorString());
    HttpRequest put;
    put.method = "PUT";
    put.url = operationUrl(uploadUrl, "comp=block&blockid=" + QUrl::toPercentEncoding(QString::fromLatin1(blockId)));
    // The blob store reads no type from a block; a body without one is refused by some proxies on the way.
    put.setHeader("Content-Type", "application/octet-stream");
    put.bodySource = &body;
    put.onProgress = std::move(onProgress);
    put.cancellation = std::move(cancellation);
    // Awaited here rather than passed on as a task, since the request reads through a pointer to
    // `body`, which lives in this coroutine's frame.
    co_return co_await m_http.send(std::move(put));
}

QCoro::Task<int> BlockUpload::commit(QString uploadUrl, Source source, TransferRecords::Upload record,
                                     std::shared_ptr<HttpCancellation> cancellation)
{
    HttpRequest put;
    put.method = "PUT";
    put.url = operationUrl(uploadUrl, "comp=blocklist");
    // The blob's own content type, as a single Put Blob gives it.
    put.setHeader("x-ms-blob-content-type", source.mimeType);
    put.setHeader("Content-Type", "application/xml");
    // Lists all blocks, also those sent by an earlier call, as the blob is made of exactly this
    // list. An empty file gives an empty list.
    put.body = BlockList::commitBody(BlockList::of(source.sizeBytes, record.blockSize, record.nonce));
    put.cancellation = std::move(cancellation);
    const HttpResponse answer = co_await m_http.send(std::move(put));
    co_return answer.status;
}
