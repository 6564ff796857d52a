#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What a cut transfer leaves for the next run to go on from, kept in one small file beside the preferences:
// for an upload in blocks, the blocks the blob store already holds; for a download, the hidden partial file
// and the cloud copy it belongs to. Records that can no longer be used are dropped with what they name, so
// cut after cut never fills the disk. Blocking (reads and writes the file); safe from any thread.
class TransferRecords final {
    Q_DISABLE_COPY_MOVE(TransferRecords)
public:
    struct Upload {
        QString localPath;
        QString changeKey; // of the file when its first block went up
        QString fileId;    // the cloud file whose blob holds the blocks
        qint64 blockSize = 0;
        QByteArray nonce;
        QSet<int> sent;
        qint64 startedAtMs = 0;
    };
    struct Download {
        QString partialPath;
        QString cloudFileId;
        qint64 sizeBytes = 0;
        QString updatedAt; // the listing's time of the cloud copy, as text; empty when it named none
        qint64 startedAtMs = 0;
        // The SHA-1 of each whole block of the partial file, in order, taken as the bytes arrived: what a
        // later try checks the file against before it goes on from it.
        qint64 blockSize = 0;
        QStringList blockDigests;
    };

    // The blob store drops uncommitted blocks after a week; a partial download this old is not worth keeping.
    static constexpr qint64 uploadLifetimeMs = qint64(6) * 24 * 3600 * 1000;
    static constexpr qint64 downloadLifetimeMs = qint64(14) * 24 * 3600 * 1000;
    static constexpr int mostUploads = 64;
    static constexpr int mostDownloads = 16;

    // `filePath` empty: records live in memory only.
    explicit TransferRecords(QString filePath);

    std::optional<Upload> upload(const QString &localPath);
    void putUpload(const Upload &record);
    void markSent(const QString &localPath, int blockIndex);
    void removeUpload(const QString &localPath);

    std::optional<Download> download(const QString &partialPath);
    void putDownload(const Download &record);
    // The digest of block `index` of a partial file; the digests of later blocks go, as their bytes are
    // being written anew. On disk about once a second at most, each write waiting for the disk: a hard
    // end costs no more than the blocks of that second, fetched again.
    void putDownloadBlock(const QString &partialPath, int index, const QString &digest);
    // Writes what is held in memory only.
    void flush();
    // Forgets the record and removes its partial file.
    void removeDownload(const QString &partialPath);

    // Drops upload records past their lifetime or beyond the most kept, the oldest first.
    void pruneUploads(qint64 nowMs);
    // The same for downloads, also those whose partial file is gone, and removes the partial files of the
    // records dropped; never those of `inUse`, which downloads are writing now.
    void pruneDownloads(qint64 nowMs, const QSet<QString> &inUse);

    const QString &filePath() const { return m_filePath; }

private:
    void loadLocked();
    void saveLocked();

    static constexpr qint64 blockSaveIntervalMs = 1000;

    QString m_filePath;
    QMutex m_mutex;
    bool m_loaded = false;
    bool m_unsaved = false;
    qint64 m_savedAtMs = 0;
    QHash<QString, Upload> m_uploads;
    QHash<QString, Download> m_downloads;
};
