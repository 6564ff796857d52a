/*
 * Keeps cloud files in an in-memory list and answers listings, uploads and downloads from it, with
 * real files on the local side. A transfer is recorded and counted first, then checked against the
 * failures a test has set, then held back in travel(). Transfers can overlap during that wait, so
 * the entry to work on is looked up after it. Clearing the call records leaves the counters behind
 * failures, ids and latencies running.
 */
#include "support/fake_cloud.h"

#include "utils/date_time_text.h"
#include "utils/json_text_form.h"
#include "utils/local_file_exception.h"
#include "utils/sha1.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <QCoro/QCoroTimer>

#include <chrono>

#include <stdexcept>

QString FakeCloud::add(const QString &relativePath, const QByteArray &bytes, std::optional<QDateTime> updatedAt,
                       QString id)
{
    // A given id leaves the counter alone: the next file added without one still gets the number
    // that was due.
    if (id.isEmpty())
        id = QStringLiteral("c%1").arg(m_nextId++);
    m_files.append(File{id, relativePath, bytes, std::nullopt, std::move(updatedAt), std::nullopt});
    return id;
}

// The pointer goes into m_files, so it holds only until the list changes; with duplicate ids the
// first entry is found.
FakeCloud::File *FakeCloud::byId(const QString &id)
{
    for (auto &file : m_files)
        if (file.id == id)
            return &file;
    return nullptr;
}

FakeCloud::File *FakeCloud::byPath(const QString &relativePath)
{
    for (auto &file : m_files)
        if (file.relativePath == relativePath)
            return &file;
    return nullptr;
}

QMap<QString, QByteArray> FakeCloud::tree(const QString &prefix) const
{
    // The slash keeps siblings out: for "Docs", "Docs/a.txt" becomes "a.txt" and "Docs2/b.txt" is
    // left out. An empty prefix matches every path and cuts nothing.
    const QString below = prefix.isEmpty() ? QString() : prefix + u'/';
    QMap<QString, QByteArray> tree;
    for (const auto &file : m_files)
        if (file.relativePath.startsWith(below))
            tree.insert(file.relativePath.mid(below.size()), file.bytes);
    return tree;
}

void FakeCloud::clearCalls()
{
    m_uploads.clear();
    m_downloads.clear();
    m_listings = 0;
}

QCoro::Task<QList<RemoteCloudFile>> FakeCloud::listCloudFiles()
{
    ++m_listings;
    if (m_listingFailure)
        throw std::runtime_error(m_listingFailure->toStdString());
    QList<RemoteCloudFile> listing;
    for (const auto &file : m_files) {
        if (file.rawEntry) {
            listing.append(RemoteCloudFile::fromJson(*file.rawEntry));
            continue;
        }
        // Built as JSON so that RemoteCloudFile::fromJson parses it just like a raw entry; an
        // unset MIME type or time leaves its key out.
        boost::json::object entry;
        entry["id"] = JsonTextForm::toJson(file.id);
        entry["relativePath"] = JsonTextForm::toJson(file.relativePath);
        entry["sizeBytes"] = file.bytes.size();
        if (file.mimeType)
            entry["mimeType"] = JsonTextForm::toJson(*file.mimeType);
        if (file.updatedAt)
            entry["updatedAt"] = JsonTextForm::toJson(DateTimeText::format(file.updatedAt->toUTC()));
        listing.append(RemoteCloudFile::fromJson(entry));
    }
    co_return listing;
}

// The answer names the file as the listing does, as the service's does.
VellumixCloudUploadResult FakeCloud::uploaded(const File &file, const QDateTime &now)
{
    VellumixCloudUploadResult result{file.id, file.bytes.size(), now};
    result.listed = RemoteCloudFile{file.id, file.relativePath, file.bytes.size(), file.mimeType, file.updatedAt};
    return result;
}

QCoro::Task<> FakeCloud::travel(CloudTransferCancellation cancellation)
{
    // Latencies go round by call: with {30, 10} the calls wait 30, 10, 30 ms and so on, uploads
    // and downloads sharing one count.
    const int latency = m_latencies.isEmpty() ? 0 : m_latencies[m_calls++ % m_latencies.size()];
    // Without a wait the transfer is not counted as in flight and its cancellation is not looked
    // at.
    if (latency <= 0)
        co_return;
    m_mostInFlight = qMax(m_mostInFlight, ++m_inFlight);
    co_await QCoro::sleepFor(std::chrono::milliseconds(latency));
    --m_inFlight;
    if (cancellation && cancellation->isCancelled())
        throw HttpCancelledException();
}

QCoro::Task<VellumixCloudUploadResult> FakeCloud::uploadFile(std::optional<QString> cloudFileId, QString localPath,
                                                             QString fileName, QString mimeType,
                                                             QString relativePath, CloudTransferProgress onProgress,
                                                             CloudTransferCancellation cancellation)
{
    m_uploads.append(Upload{cloudFileId, localPath, fileName, mimeType, relativePath});
    ++m_uploadCalls;
    if (m_uploadFailure && m_uploadFailure->call == m_uploadCalls)
        throw std::runtime_error(m_uploadFailure->message.toStdString());
    if (m_pathFailure && m_pathFailure->first == relativePath)
        throw std::runtime_error(m_pathFailure->second.toStdString());
    // A new file's id follows the order of the calls, not of their ends.
    const QString reservedId = (cloudFileId && byId(cloudFileId->trimmed())) ? QString() : QStringLiteral("c%1").arg(m_nextId++);
    co_await travel(cancellation);
    // Opened only after the wait, so a change made to the local file meanwhile is what gets
    // uploaded.
    QFile file(localPath);
    // As the real client: a file that cannot be opened (gone, held by another program) is a read failure.
    if (!file.open(QIODevice::ReadOnly))
        throw LocalFileException(LocalFileException::Operation::ReadFile, localPath, file.errorString());
    const QByteArray bytes = file.readAll();
    if (duringUpload)
        duringUpload(localPath);
    if (onProgress)
        onProgress(bytes.size(), bytes.size());

    const QDateTime now = QDateTime::currentDateTime();
    const QString id = cloudFileId ? cloudFileId->trimmed() : QString();
    File *existing = id.isEmpty() ? nullptr : byId(id);
    // An id that was unknown ends here as well: the file is added under the reserved id, not under
    // the one given.
    if (!existing && !reservedId.isEmpty()) {
        add(relativePath, bytes, now.toUTC(), reservedId);
        byId(reservedId)->mimeType = mimeType;
        co_return uploaded(*byId(reservedId), now);
    }
    if (existing) {
        existing->relativePath = relativePath;
        existing->bytes = bytes;
        existing->mimeType = mimeType;
        existing->updatedAt = now.toUTC();
        co_return uploaded(*existing, now);
    }
    // Reached when the id was known at the start but its entry was gone after the wait: nothing
    // was reserved then, so add() draws a fresh id.
    const QString newId = add(relativePath, bytes, now.toUTC());
    byId(newId)->mimeType = mimeType;
    co_return uploaded(*byId(newId), now);
}

QCoro::Task<QString> FakeCloud::downloadFile(QString cloudFileId, QString targetPath, CloudTransferProgress onProgress,
                                      CloudTransferCancellation cancellation, CloudCopy)
{
    m_downloads.append(Download{cloudFileId, targetPath});
    ++m_downloadCalls;
    if (m_downloadFailure && m_downloadFailure->call == m_downloadCalls)
        throw std::runtime_error(m_downloadFailure->message.toStdString());
    co_await travel(cancellation);
    const File *file = byId(cloudFileId);
    if (!file)
        throw std::runtime_error("unknown cloud file");
    if (duringDownload)
        duringDownload(targetPath);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the old target as it was. A file the hook put there is replaced.
    QSaveFile out(targetPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(file->bytes) != file->bytes.size() || !out.commit())
        throw std::runtime_error(("cannot write " + targetPath).toStdString());
    if (onProgress)
        onProgress(file->bytes.size(), file->bytes.size());
    co_return Sha1::hexOf(file->bytes);
}
