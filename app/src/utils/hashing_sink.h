#pragma once

#include "utils/sha1.h"

#include <QCryptographicHash>
#include <QFileDevice>

#include <functional>
#include <memory>

// Writes through to a file and takes the SHA-1 and the MD5 of every byte on the way, so a file that is being
// downloaded needs no second read for its content hash nor for the check against the blob store's MD5. On
// request it also takes the SHA-1 of each block of a fixed size as the block is complete, so that bytes kept
// for later can be checked before anything builds on them. Every few megabytes it has the system start
// writing what came before to disk, so the flush at the end does not wait for the whole file. Write-only;
// the file stays the caller's.
class HashingSink final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HashingSink)
public:
    using BlockDone = std::function<void(int index, const QString &digest)>;

    explicit HashingSink(QFileDevice &target, QObject *parent = nullptr);
    ~HashingSink() override;

    // The digest of all bytes written so far, 40 lower-case hexadecimal digits; once only.
    QString hexDigest() { return m_sha.hexDigest(); }
    // The MD5 of all bytes written so far, as 16 raw bytes.
    QByteArray md5() const { return m_md5.result(); }
    // Takes bytes that are in the file already (the part of a download that arrived before a cut) into the
    // digests, before anything is written.
    void hashExisting(QByteArrayView bytes);
    // From now on, each complete block of `blockSize` bytes, counted from `firstBlock` (where the file's
    // length stands now, a multiple of the block size), is flushed to the file and its digest given to
    // `done`. A block the writes end inside of is given to nobody.
    void digestBlocks(qint64 blockSize, int firstBlock, BlockDone done);
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    static constexpr qint64 writebackStep = 8 * 1024 * 1024;

    void digestBlocksOf(QByteArrayView bytes);

    QFileDevice &m_target;
    Sha1 m_sha;
    QCryptographicHash m_md5{QCryptographicHash::Md5};
    qint64 m_written = 0;
    qint64 m_writebackFrom = 0;

    qint64 m_blockSize = 0;
    int m_blockIndex = 0;
    qint64 m_blockFilled = 0;
    std::unique_ptr<Sha1> m_block;
    BlockDone m_blockDone;
};
