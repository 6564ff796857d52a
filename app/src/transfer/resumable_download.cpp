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

// The SHA-1 of the first `length` bytes of a file, into `sink`; false when they cannot be read.
bool hashEarlierBytes(HashingSink &sink, const QString &path, qint64 length)
{
    QFile earlier(path);
    if (!earlier.open(QIODevice::ReadOnly))
        return false;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qint64 left = length; left > 0;) {
        const qint64 read = earlier.read(piece.data(), qMin<qint64>(piece.size(), left));
        if (read <= 0)
            return false;
        sink.hashExisting(QByteArrayView(piece.constData(), read));
        left -= read;
    }
    return true;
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
                                                qint64 resumableFrom,
                                                std::function<void(qint64, qint64)> onProgress,
                                                std::shared_ptr<HttpCancellation> cancellation)
{
    const QString partial = partialPathFor(targetPath, cloudFileId);
    const bool resumable = copy.sizeBytes > 0 && copy.sizeBytes >= resumableFrom && !m_inUse.contains(partial);
    // Without a record of the copy, a temporary file of its own: nothing to go on from after a cut.
    const Files files{targetPath, resumable ? partial : temporaryBeside(targetPath), resumable};
    if (resumable)
        m_inUse.insert(partial);
    const auto release = qScopeGuard([this, partial, resumable] {
        if (resumable)
            m_inUse.remove(partial);
    });
    qint64 offset = resumable ? co_await resumeOffset(partial, cloudFileId, copy) : 0;

    for (int attempt = 0;; ++attempt) {
        QFile file(files.work);
        if (!file.open(offset > 0 ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate)))
            throw LocalFileException(LocalFileException::Operation::WriteFile, targetPath, file.errorString());
        HashingSink hashing(file);
        if (offset > 0) {
            const QString work = files.work;
            const auto hashEarlier = [&hashing, work, offset] { return hashEarlierBytes(hashing, work, offset); };
            if (!co_await runOffThread(hashEarlier)) {
                file.close();
                offset = 0;
                continue;
            }
        }
        const Fetched fetched = co_await fetch(url, file, hashing, offset, onProgress, cancellation);
        if (fetched.failure) {
            if (!(resumable && fetched.cut))
                co_await drop(files);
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
        if (misfit && attempt == 0) {
            offset = 0;
            continue;
        }
        co_await checkComplete(files, fetched, file.errorString());
        co_await place(files);
        co_return hashing.hexDigest();
    }
}

QCoro::Task<qint64> ResumableDownload::resumeOffset(QString partial, QString cloudFileId, CloudCopy copy)
{
    const QString updatedAt = copy.updatedAt ? copy.updatedAt->toUTC().toString(Qt::ISODateWithMs) : QString();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TransferRecords &records = m_records;
    const QSet<QString> busy = m_inUse;
    // The partial file is made anew before its record, so that a record never names a file not yet there.
    const auto begin = [&records, partial, cloudFileId, copy, updatedAt, now, busy]() -> qint64 {
        records.pruneDownloads(now, busy);
        const std::optional<TransferRecords::Download> kept = records.download(partial);
        const QFileInfo info(partial);
        const qint64 have = info.exists() ? info.size() : 0;
        if (kept && kept->cloudFileId == cloudFileId && kept->sizeBytes == copy.sizeBytes
            && kept->updatedAt == updatedAt && have > 0 && have < copy.sizeBytes)
            return have;
        records.removeDownload(partial);
        QFile created(partial);
        if (created.open(QIODevice::WriteOnly | QIODevice::Truncate))
            records.putDownload(TransferRecords::Download{partial, cloudFileId, copy.sizeBytes, updatedAt, now});
        return 0;
    };
    co_return co_await runOffThread(begin);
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
        if (!files.resumable)
            co_await drop(files);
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
