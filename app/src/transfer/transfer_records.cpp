/*
 * Keeps the records of unfinished uploads and downloads in two hashes, keyed by local path and by
 * partial path, and mirrors both in one JSON file. The operations on records lock the mutex and
 * load the file on first use; a change then rewrites the whole file through saveLocked(). Block
 * digests are the exception: putDownloadBlock() may only mark them unsaved, and flush() or the
 * next save writes them. loadLocked() and saveLocked() take no lock themselves and rely on the
 * caller holding it.
 */
#include "transfer/transfer_records.h"

#include "utils/json_text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>

namespace {

boost::json::string jsonString(const QString &text)
{
    return boost::json::string(text.toStdString());
}

QString textOf(const boost::json::object &object, std::string_view key)
{
    return JsonText::textOf(object, key).value_or(QString());
}

// An absent or unusable number becomes 0, which for an upload's block size makes loadLocked()
// leave the record out.
qint64 numberOf(const boost::json::object &object, std::string_view key)
{
    return JsonText::int64Of(object.if_contains(key)).value_or(0);
}

// The oldest of `records` beyond `most`, by their start.
template <typename Record>
QStringList oldestBeyond(const QHash<QString, Record> &records, int most)
{
    if (records.size() <= most)
        return {};
    QList<std::pair<qint64, QString>> byAge;
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        byAge.append({it->startedAtMs, it.key()});
    // Pairs sort by start time, then by path where two starts are equal. With 5 records and a
    // limit of 3, the loop below takes indexes 0 and 1, the two oldest.
    std::sort(byAge.begin(), byAge.end());
    QStringList oldest;
    for (qsizetype i = 0; i < byAge.size() - most; ++i)
        oldest.append(byAge[i].second);
    return oldest;
}

} // namespace

TransferRecords::TransferRecords(QString filePath) : m_filePath(std::move(filePath)) {}

std::optional<TransferRecords::Upload> TransferRecords::upload(const QString &localPath)
{
    const QMutexLocker lock(&m_mutex);
    loadLocked();
    const auto it = m_uploads.constFind(localPath);
    if (it == m_uploads.constEnd())
        return std::nullopt;
    // The caller gets a copy made under the lock, so a later markSent() does not show in it.
    return *it;
}

void TransferRecords::putUpload(const Upload &record)
{
    const QMutexLocker lock(&m_mutex);
    loadLocked();
    // A record already held for this path is replaced whole, its sent blocks included.
    m_uploads.insert(record.localPath, record);
    saveLocked();
}

void TransferRecords::markSent(const QString &localPath, int blockIndex)
{
    const QMutexLocker lock(&m_mutex);
    loadLocked();
    const auto it = m_uploads.find(localPath);
    // A block that finishes after its record was removed does not bring the record back.
    if (it == m_uploads.end())
        return;
    it->sent.insert(blockIndex);
    saveLocked();
}

void TransferRecords::removeUpload(const QString &localPath)
{
    const QMutexLocker lock(&m_mutex);
    loadLocked();
    if (m_uploads.remove(localPath))
        saveLocked();
}

std::optional<TransferRecords::Download> TransferRecords::download(const QString &partialPath)
{
    const QMutexLocker lock(&m_mutex);
    loadLocked();
    const auto it = m_downloads.constFind(partialPath);
    if (it == m_downloads.constEnd())
        return std::nullopt;
    return *it;
}

void TransferRecords::putDownload(const Download &record)
{
    const QMutexLocker lock(&m_mutex);
    loadLocked();
    m_downloads.insert(record.partialPath, record);
    saveLocked();
}

void TransferRecords::putDownloadBlock(const QString &partialPath, int index, const QString &digest)
{
    const QMutexLocker lock(&m_mutex);
    loadLocked();
    const auto it = m_downloads.find(partialPath);
    // An index may be at most the number of digests held, so the list never has a gap and a
    // digest's position is its block's index. With 5 digests held, index 6 is ignored, while index
    // 3 keeps 0 to 2, drops the old 3 and 4 and appends the new one. That is how a download that
    // resumes at an earlier block discards the digests that no longer hold.
    if (it == m_downloads.end() || index < 0 || index > it->blockDigests.size())
        return;
    it->blockDigests.resize(index);
    it->blockDigests.append(digest);
    // Each save rewrites all records, too much to do for every block. Digests lost before the next
    // save cost only their blocks again, since verifiedLength() accepts no more blocks than there
    // are digests.
    if (QDateTime::currentMSecsSinceEpoch() - m_savedAtMs >= blockSaveIntervalMs)
        saveLocked();
    else
        m_unsaved = true;
}

void TransferRecords::flush()
{
    const QMutexLocker lock(&m_mutex);
    // No load is needed here: the flag is set only after the records were loaded.
    if (m_unsaved)
        saveLocked();
}

void TransferRecords::removeDownload(const QString &partialPath)
{
    const QMutexLocker lock(&m_mutex);
    loadLocked();
    // The partial file goes too, even when no record names it. place() therefore calls this only
    // after the move, and startAnew() before it creates the file.
    QFile::remove(partialPath);
    if (m_downloads.remove(partialPath))
        saveLocked();
}

void TransferRecords::pruneUploads(qint64 nowMs)
{
    const QMutexLocker lock(&m_mutex);
    loadLocked();
    bool changed = false;
    for (auto it = m_uploads.begin(); it != m_uploads.end();) {
        // A start later than now, as after the clock was set back, would give a negative age and
        // outlast the lifetime, so it counts as expired.
        if (nowMs - it->startedAtMs > uploadLifetimeMs || it->startedAtMs > nowMs) {
            it = m_uploads.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    // The age limit runs first, so only surviving records count here. The paths come as a list of
    // their own, which makes removing from the hash inside the loop possible.
    for (const QString &path : oldestBeyond(m_uploads, mostUploads)) {
        m_uploads.remove(path);
        changed = true;
    }
    if (changed)
        saveLocked();
}

void TransferRecords::pruneDownloads(qint64 nowMs, const QSet<QString> &inUse)
{
    const QMutexLocker lock(&m_mutex);
    loadLocked();
    bool changed = false;
    for (auto it = m_downloads.begin(); it != m_downloads.end();) {
        const bool expired = nowMs - it->startedAtMs > downloadLifetimeMs || it->startedAtMs > nowMs;
        // A file in use keeps its record even when expired or not found on disk, because a running
        // download still adds digests to it.
        if (!inUse.contains(it.key()) && (expired || !QFileInfo::exists(it->partialPath))) {
            QFile::remove(it->partialPath);
            it = m_downloads.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    for (const QString &path : oldestBeyond(m_downloads, mostDownloads)) {
        // A skipped record is not made up for by the next oldest, so the count can stay above the
        // limit while downloads run.
        if (inUse.contains(path))
            continue;
        QFile::remove(path);
        m_downloads.remove(path);
        changed = true;
    }
    if (changed)
        saveLocked();
}

void TransferRecords::loadLocked()
{
    if (m_loaded)
        return;
    // Set before reading, so a missing or damaged file is not tried again; the records then start
    // out empty and the next save replaces the file.
    m_loaded = true;
    if (m_filePath.isEmpty())
        return;
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Reads at most 4 * 1,048,576 = 4,194,304 bytes. An object cut off there does not parse and is
    // treated as damaged.
    const QByteArray text = file.read(4 << 20);
    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(std::string_view(text.constData(), size_t(text.size())), error);
    // A damaged record costs a transfer from the start, nothing more.
    if (error || !value.is_object())
        return;
    const boost::json::object &root = value.get_object();
    if (const auto *uploads = root.if_contains("uploads"); uploads && uploads->is_array()) {
        for (const boost::json::value &item : uploads->get_array()) {
            if (!item.is_object())
                continue;
            const boost::json::object &object = item.get_object();
            Upload record;
            record.localPath = textOf(object, "localPath");
            record.changeKey = textOf(object, "changeKey");
            record.fileId = textOf(object, "fileId");
            record.blockSize = numberOf(object, "blockSize");
            record.nonce = textOf(object, "nonce").toLatin1();
            record.startedAtMs = numberOf(object, "startedAt");
            if (const auto *sent = object.if_contains("sent"); sent && sent->is_array())
                for (const boost::json::value &index : sent->get_array())
                    if (index.is_int64())
                        record.sent.insert(int(index.get_int64()));
            // The path is the hash key, and a block size of 0 or less could not place any block,
            // so such an upload is left out.
            if (!record.localPath.isEmpty() && record.blockSize > 0)
                m_uploads.insert(record.localPath, record);
        }
    }
    if (const auto *downloads = root.if_contains("downloads"); downloads && downloads->is_array()) {
        for (const boost::json::value &item : downloads->get_array()) {
            if (!item.is_object())
                continue;
            const boost::json::object &object = item.get_object();
            Download record;
            record.partialPath = textOf(object, "partialPath");
            record.cloudFileId = textOf(object, "cloudFileId");
            record.sizeBytes = numberOf(object, "sizeBytes");
            record.updatedAt = textOf(object, "updatedAt");
            record.startedAtMs = numberOf(object, "startedAt");
            record.blockSize = numberOf(object, "blockSize");
            if (const auto *digests = object.if_contains("blocks"); digests && digests->is_array())
                for (const boost::json::value &digest : digests->get_array())
                    if (digest.is_string())
                        record.blockDigests.append(QString::fromUtf8(digest.get_string().data(), qsizetype(digest.get_string().size())));
            // The block size is not checked here: verifiedLength() answers 0 for one that is not
            // positive, and the download starts anew.
            if (!record.partialPath.isEmpty())
                m_downloads.insert(record.partialPath, record);
        }
    }
}

void TransferRecords::saveLocked()
{
    // Every save writes all records, so it also covers digests held back by putDownloadBlock() and
    // starts the interval again.
    m_unsaved = false;
    m_savedAtMs = QDateTime::currentMSecsSinceEpoch();
    // Without a file path the records live in memory only.
    if (m_filePath.isEmpty())
        return;
    // No file means the same to loadLocked() as a file without records.
    if (m_uploads.isEmpty() && m_downloads.isEmpty()) {
        QFile::remove(m_filePath);
        return;
    }
    boost::json::array uploads;
    for (const Upload &record : std::as_const(m_uploads)) {
        QList<int> sent(record.sent.cbegin(), record.sent.cend());
        // Ascending whatever order the set yields; loading does not depend on it.
        std::sort(sent.begin(), sent.end());
        boost::json::array indexes;
        for (const int index : sent)
            indexes.push_back(index);
        boost::json::object object;
        object["localPath"] = jsonString(record.localPath);
        object["changeKey"] = jsonString(record.changeKey);
        object["fileId"] = jsonString(record.fileId);
        object["blockSize"] = record.blockSize;
        object["nonce"] = jsonString(QString::fromLatin1(record.nonce));
        object["startedAt"] = record.startedAtMs;
        object["sent"] = std::move(indexes);
        uploads.push_back(std::move(object));
    }
    boost::json::array downloads;
    for (const Download &record : std::as_const(m_downloads)) {
        boost::json::object object;
        object["partialPath"] = jsonString(record.partialPath);
        object["cloudFileId"] = jsonString(record.cloudFileId);
        object["sizeBytes"] = record.sizeBytes;
        object["updatedAt"] = jsonString(record.updatedAt);
        object["startedAt"] = record.startedAtMs;
        object["blockSize"] = record.blockSize;
        boost::json::array digests;
        // The order has to stay as it is, since verifiedLength() compares the digest at position i
        // with block i of the partial file.
        for (const QString &digest : record.blockDigests)
            digests.push_back(jsonString(digest));
        object["blocks"] = std::move(digests);
        downloads.push_back(std::move(object));
    }
    boost::json::object root;
    root["uploads"] = std::move(uploads);
    root["downloads"] = std::move(downloads);
    // Losing the record only costs the bytes again; a write that fails leaves the last one whole.
    QSaveFile file(m_filePath);
    if (file.open(QIODevice::WriteOnly) && file.write(JsonText::serialize(root)) >= 0)
        file.commit();
}
