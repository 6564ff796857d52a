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
    const QString work = resumable ? partial : temporaryBeside(targetPath);
    if (resumable)
        m_inUse.insert(partial);
    const auto release = qScopeGuard([this, partial, resumable] {
        if (resumable)
            m_inUse.remove(partial);
    });

    const QString updatedAt = copy.updatedAt ? copy.updatedAt->toUTC().toString(Qt::ISODateWithMs) : QString();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TransferRecords &records = m_records;
    const QSet<QString> busy = m_inUse;
    // Where to go on from: the partial file's length when it belongs to this very copy, else 0 with the
    // partial file made anew (before its record, so that a record never names a file not yet there).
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
    qint64 offset = 0;
    if (resumable)
        offset = co_await runOffThread(begin);

    const auto drop = [&records, partial, work, resumable] {
        if (resumable)
            records.removeDownload(partial);
        else
            QFile::remove(work);
        return true;
    };

    for (int attempt = 0;; ++attempt) {
        QFile file(work);
        if (!file.open(offset > 0 ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate)))
            throw LocalFileException(LocalFileException::Operation::WriteFile, targetPath, file.errorString());
        HashingSink hashing(file);
        if (offset > 0) {
            const auto hashEarlier = [&hashing, work, offset] { return hashEarlierBytes(hashing, work, offset); };
            if (!co_await runOffThread(hashEarlier)) {
                file.close();
                offset = 0;
                continue;
            }
        }

        HttpRequest get;
        get.method = "GET";
        get.url = QUrl(url);
        get.responseSink = &hashing;
        get.cancellation = cancellation;
        if (offset > 0)
            get.setHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
        if (onProgress)
            get.onProgress = [onProgress, offset](qint64 done, qint64 total) {
                onProgress(offset + done, total >= 0 ? offset + total : -1);
            };
        HttpResponse response;
        std::exception_ptr failure;
        bool cut = false;
        try {
            response = co_await m_http.send(std::move(get));
        } catch (const HttpTransportException &error) {
            failure = std::current_exception();
            cut = error.kind() != HttpTransportException::Kind::LocalWrite;
        } catch (const HttpCancelledException &) {
            failure = std::current_exception();
            cut = true;
        } catch (...) {
            failure = std::current_exception();
        }

        // Flushing and, for a complete file, waiting for the disk take seconds for a large file: not on
        // this thread.
        qint64 written = 0;
        const bool complete = !failure && isSuccess(response.status);
        const auto settle = [&file, &written, complete] {
            const bool flushed = complete ? FileWriteback::finish(file) : file.flush();
            written = file.size();
            file.close();
            return flushed;
        };
        const bool flushed = co_await runOffThread(settle);
        m_bytesReceived += qMax<qint64>(0, written - offset);

        if (failure) {
            if (!(resumable && cut))
                co_await runOffThread(drop);
            try {
                std::rethrow_exception(failure);
            } catch (const HttpTransportException &error) {
                throw CloudTransferException(CloudTransferException::Direction::Download, targetPath, error);
            }
        }
        // The store did not go on where asked (it sent the whole copy, or refused the range): once more from
        // the first byte.
        const bool misfit = offset > 0
            && (response.status == 200 || response.status == 416 || (response.status == 206 && !rangeFits(response, offset, copy.sizeBytes)));
        if (misfit && attempt == 0) {
            offset = 0;
            continue;
        }
        if (!isSuccess(response.status)) {
            co_await runOffThread(drop);
            throw VellumixCloudException(QStringLiteral("Cloud-Download fehlgeschlagen (%1).").arg(response.status),
                                         FailureSigns::forStatus(response.status));
        }
        if (!flushed) {
            co_await runOffThread(drop);
            throw LocalFileException(LocalFileException::Operation::WriteFile, targetPath, file.errorString());
        }
        // A body that ended early but cleanly is a cut like any other. (A compressed body announces its
        // compressed length.)
        bool hasLength = false;
        const qint64 announced = response.header("Content-Length").trimmed().toLongLong(&hasLength);
        if (hasLength && response.header("Content-Encoding").isEmpty() && written - offset != announced) {
            if (!resumable)
                co_await runOffThread(drop);
            const HttpTransportException shortBody(
                QStringLiteral("%1 of %2 bytes received").arg(written - offset).arg(announced).toStdString(),
                HttpTransportException::Kind::Interrupted);
            throw CloudTransferException(CloudTransferException::Direction::Download, targetPath, shortBody);
        }
        const auto place = [&records, partial, work, targetPath, resumable] {
            const bool moved = moveOver(work, targetPath);
            if (resumable)
                records.removeDownload(partial);
            else if (!moved)
                QFile::remove(work);
            return moved;
        };
        if (!co_await runOffThread(place))
            throw LocalFileException(LocalFileException::Operation::WriteFile, targetPath,
                                     QStringLiteral("the finished download could not take its name"));
        co_return hashing.hexDigest();
    }
}
