#include "transfer/resumable_download.h"

#include "platform/file_writeback.h"
#include "services/cloud_transfer_exception.h"
#include "services/vellumix_cloud_exception.h"
#include "utils/hashing_sink.h"
#include "utils/local_file_exception.h"
#include "utils/off_thread.h"
#include "utils/file_system_path.h"
#include "utils/sha1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <QRandomGenerator>

#include <exception>
#include <filesystem>

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// "bytes FIRST-LAST/TOTAL" that starts at `offset` of a copy of `total` bytes.
bool rangeFits(const HttpResponse &response, qint64 offset, qint64 total)
{
    const QByteArray range = response.header("Content-Range").trimmed();
    if (!range.startsWith("bytes "))
        return false;
    const qsizetype dash = range.indexOf('-');
    const qsizetype slash = range.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool firstOk = false;
    bool totalOk = false;
    const qint64 first = range.mid(6, dash - 6).trimmed().toLongLong(&firstOk);
    const qint64 whole = range.mid(slash + 1).trimmed().toLongLong(&totalOk);
    return firstOk && totalOk && first == offset && whole == total;
}

// How much of a partial file is what arrived before: its whole blocks, from the first, as long as each has the
// digest recorded when it was written, and short of the whole copy so that a request still follows. Those
// bytes go into `sink`'s digests; the file is cut back to them. 0 when nothing can be trusted.
qint64 verifiedLength(HashingSink &sink, const QString &path, const TransferRecords::Download &record)
{
    const qint64 blockSize = record.blockSize;
    if (blockSize <= 0)
        return 0;
    QFile part(path);
    if (!part.open(QIODevice::ReadWrite))
        return 0;
    qint64 blocks = qMin<qint64>(record.blockDigests.size(), part.size() / blockSize);
    if (blocks * blockSize >= record.sizeBytes)
        blocks = (record.sizeBytes - 1) / blockSize;
    QByteArray block(blocks > 0 ? blockSize : 0, Qt::Uninitialized);
    qint64 verified = 0;
    for (qint64 index = 0; index < blocks; ++index) {
        if (part.read(block.data(), blockSize) != blockSize || Sha1::hexOf(block) != record.blockDigests[index])
            break;
        sink.hashExisting(block);
        verified += blockSize;
    }
    if (!part.resize(verified))
        return 0;
    return verified;
}

// The MD5 the blob store names for the whole blob: in its own header on any answer, else, on the answer with
// the whole blob, as the body's Content-MD5. Empty when it names none.
QByteArray cloudMd5(const HttpResponse &response)
{
    QByteArray named = response.header("x-ms-blob-content-md5").trimmed();
    if (named.isEmpty() && response.status == 200)
        named = response.header("Content-MD5").trimmed();
    const QByteArray digest = QByteArray::fromBase64(named);
    return digest.size() == 16 ? digest : QByteArray();
}

QString updatedAtText(const CloudCopy &copy)
{
    return copy.updatedAt ? copy.updatedAt->toUTC().toString(Qt::ISODateWithMs) : QString();
}

QString temporaryBeside(const QString &targetPath)
{
    const QString name = QStringLiteral(".vellumix-%1.part").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
    return QFileInfo(targetPath).dir().filePath(name);
}

// Over an existing file in one step where the system allows it, so that the target is never missing.
bool moveOver(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(toFileSystemPath(from), toFileSystemPath(to), error);
    if (!error)
        return true;
    QFile::remove(to);
    return QFile::rename(from, to);
}

} // namespace

ResumableDownload::ResumableDownload(HttpClient &http, TransferRecords &records, std::atomic<qint64> &bytesReceived)
    : m_http(http), m_records(records), m_bytesReceived(bytesReceived)
{
}

QString ResumableDownload::partialPathFor(const QString &targetPath, const QString &cloudFileId)
{
    // Hidden and ending in ".part": the scan and the watcher pass it over, as every download temporary.
    const QString name = QStringLiteral(".vellumix-%1.part").arg(Sha1::hexOf(cloudFileId.toUtf8()).left(16));
    return QFileInfo(targetPath).dir().filePath(name);
}

QCoro::Task<QString> ResumableDownload::receive(QString url, QString cloudFileId, QString targetPath, CloudCopy copy,
                                                qint64 blockSize,
                                                std::function<void(qint64, qint64)> onProgress,
                                                std::shared_ptr<HttpCancellation> cancellation)
{
    const QString partial = partialPathFor(targetPath, cloudFileId);
    const bool resumable = copy.sizeBytes > 0 && copy.sizeBytes >= blockSize && !m_inUse.contains(partial);
    // Without a record of the copy, a temporary file of its own: nothing to go on from after a cut.
    const Files files{targetPath, resumable ? partial : temporaryBeside(targetPath), resumable};
    if (resumable)
        m_inUse.insert(partial);
    const auto release = qScopeGuard([this, partial, resumable] {
        if (resumable)
            m_inUse.remove(partial);
    });
    std::optional<TransferRecords::Download> kept;
    if (resumable)
        kept = co_await recall(partial, cloudFileId, copy);

    for (int attempt = 0;; ++attempt) {
        QFile file(files.work);
        HashingSink hashing(file);
        qint64 offset = 0;
        qint64 recordBlockSize = blockSize;
        if (kept) {
            const TransferRecords::Download record = *kept;
            const auto verify = [&hashing, record] { return verifiedLength(hashing, record.partialPath, record); };
            offset = co_await runOffThread(verify);
            if (offset > 0)
                recordBlockSize = record.blockSize;
            kept.reset();
        }
        if (resumable && offset == 0)
            co_await startAnew(partial, cloudFileId, copy, blockSize);
        if (!file.open(offset > 0 ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate)))
            throw LocalFileException(LocalFileException::Operation::WriteFile, targetPath, file.errorString());
        if (resumable) {
            TransferRecords &records = m_records;
            hashing.digestBlocks(recordBlockSize, int(offset / recordBlockSize),
                                 [&records, partial](int index, const QString &digest) {
                                     records.putDownloadBlock(partial, index, digest);
                                 });
        }
        const Fetched fetched = co_await fetch(url, file, hashing, offset, onProgress, cancellation);
        if (fetched.failure) {
            if (resumable && fetched.cut) {
                TransferRecords &records = m_records;
                const auto keep = [&records] { records.flush(); return true; };
                co_await runOffThread(keep);
            } else {
                co_await drop(files);
            }
            try {
                std::rethrow_exception(fetched.failure);
            } catch (const HttpTransportException &error) {
                throw CloudTransferException(CloudTransferException::Direction::Download, targetPath, error);
            }
        }
        // The store did not go on where asked (it sent the whole copy, or refused the range): once more from
        // the first byte.
        const int status = fetched.response.status;
        const bool misfit = offset > 0
            && (status == 200 || status == 416 || (status == 206 && !rangeFits(fetched.response, offset, copy.sizeBytes)));
        if (misfit && attempt == 0)
            continue;
        co_await checkComplete(files, fetched, file.errorString());
        // The blob store's word on the whole copy, where it gives one: bytes that differ from it never take
        // the file's name. Bytes kept from before are the suspects: once more from the first byte.
        const QByteArray expected = cloudMd5(fetched.response);
        if (!expected.isEmpty() && expected != hashing.md5()) {
            if (offset > 0 && attempt == 0)
                continue;
            co_await drop(files);
            const HttpTransportException damaged("the bytes received differ from the blob's MD5",
                                                 HttpTransportException::Kind::Interrupted);
            throw CloudTransferException(CloudTransferException::Direction::Download, targetPath, damaged);
        }
        co_await place(files);
        co_return hashing.hexDigest();
    }
}

QCoro::Task<std::optional<TransferRecords::Download>> ResumableDownload::recall(QString partial, QString cloudFileId,
                                                                               CloudCopy copy)
{
    const QString updatedAt = updatedAtText(copy);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TransferRecords &records = m_records;
    const QSet<QString> busy = m_inUse;
    const auto find = [&records, partial, cloudFileId, copy, updatedAt, now,
                       busy]() -> std::optional<TransferRecords::Download> {
        records.pruneDownloads(now, busy);
        const std::optional<TransferRecords::Download> kept = records.download(partial);
        const QFileInfo info(partial);
        const qint64 have = info.exists() ? info.size() : 0;
        if (kept && kept->cloudFileId == cloudFileId && kept->sizeBytes == copy.sizeBytes
            && kept->updatedAt == updatedAt && have > 0)
            return kept;
        return std::nullopt;
    };
    co_return co_await runOffThread(find);
}

QCoro::Task<> ResumableDownload::startAnew(QString partial, QString cloudFileId, CloudCopy copy, qint64 blockSize)
{
    const QString updatedAt = updatedAtText(copy);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TransferRecords &records = m_records;
    // The partial file is made anew before its record, so that a record never names a file not yet there.
    const auto begin = [&records, partial, cloudFileId, copy, updatedAt, now, blockSize] {
        records.removeDownload(partial);
        QFile created(partial);
        if (created.open(QIODevice::WriteOnly | QIODevice::Truncate))
            records.putDownload(TransferRecords::Download{partial, cloudFileId, copy.sizeBytes, updatedAt, now, blockSize, {}});
        return true;
    };
    co_await runOffThread(begin);
}

QCoro::Task<ResumableDownload::Fetched> ResumableDownload::fetch(QString url, QFile &file, HashingSink &hashing,
                                                                 qint64 offset,
                                                                 std::function<void(qint64, qint64)> onProgress,
                                                                 std::shared_ptr<HttpCancellation> cancellation)
{
    HttpRequest get;
    get.method = "GET";
    get.url = QUrl(url);
    get.responseSink = &hashing;
    get.cancellation = std::move(cancellation);
    if (offset > 0)
        get.setHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
    if (onProgress)
        get.onProgress = [onProgress, offset](qint64 done, qint64 total) {
            onProgress(offset + done, total >= 0 ? offset + total : -1);
        };
    Fetched fetched;
    try {
        fetched.response = co_await m_http.send(std::move(get));
    } catch (const HttpTransportException &error) {
        fetched.failure = std::current_exception();
        fetched.cut = error.kind() != HttpTransportException::Kind::LocalWrite;
    } catch (const HttpCancelledException &) {
        fetched.failure = std::current_exception();
        fetched.cut = true;
    } catch (...) {
        fetched.failure = std::current_exception();
    }

    // Flushing and, for a complete file, waiting for the disk take seconds for a large file: not on this
    // thread.
    const bool complete = !fetched.failure && isSuccess(fetched.response.status);
    qint64 written = 0;
    const auto finish = [&file, &written, complete] {
        const bool flushed = complete ? FileWriteback::finish(file) : file.flush();
        written = file.size();
        file.close();
        return flushed;
    };
    fetched.flushed = co_await runOffThread(finish);
    fetched.received = written - offset;
    m_bytesReceived += qMax<qint64>(0, fetched.received);
    co_return fetched;
}

QCoro::Task<> ResumableDownload::checkComplete(const Files &files, const Fetched &fetched, QString fileError)
{
    if (!isSuccess(fetched.response.status)) {
        co_await drop(files);
        throw VellumixCloudException(QStringLiteral("Cloud-Download fehlgeschlagen (%1).").arg(fetched.response.status),
                                     FailureSigns::forStatus(fetched.response.status));
    }
    if (!fetched.flushed) {
        co_await drop(files);
        throw LocalFileException(LocalFileException::Operation::WriteFile, files.target, fileError);
    }
    // A body that ended early but cleanly is a cut like any other. (A compressed body announces its
    // compressed length.)
    bool hasLength = false;
    const qint64 announced = fetched.response.header("Content-Length").trimmed().toLongLong(&hasLength);
    if (hasLength && fetched.response.header("Content-Encoding").isEmpty() && fetched.received != announced) {
        if (files.resumable) {
            TransferRecords &records = m_records;
            const auto keep = [&records] { records.flush(); return true; };
            co_await runOffThread(keep);
        } else {
            co_await drop(files);
        }
        const HttpTransportException shortBody(
            QStringLiteral("%1 of %2 bytes received").arg(fetched.received).arg(announced).toStdString(),
            HttpTransportException::Kind::Interrupted);
        throw CloudTransferException(CloudTransferException::Direction::Download, files.target, shortBody);
    }
}

// A partial file's bytes are kept for the next try (only its record goes); a temporary file of its own goes.
QCoro::Task<> ResumableDownload::drop(const Files &files)
{
    TransferRecords &records = m_records;
    const auto job = [&records, files] {
        if (files.resumable)
            records.removeDownload(files.work);
        else
            QFile::remove(files.work);
        return true;
    };
    co_await runOffThread(job);
}

QCoro::Task<> ResumableDownload::place(const Files &files)
{
    TransferRecords &records = m_records;
    const auto job = [&records, files] {
        const bool moved = moveOver(files.work, files.target);
        if (files.resumable)
            records.removeDownload(files.work);
        else if (!moved)
            QFile::remove(files.work);
        return moved;
    };
    if (!co_await runOffThread(job))
        throw LocalFileException(LocalFileException::Operation::WriteFile, files.target,
                                 QStringLiteral("the finished download could not take its name"));
}
