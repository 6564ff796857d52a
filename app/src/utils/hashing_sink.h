#pragma once

#include "utils/sha1.h"

#include <QFileDevice>

// Writes through to a file and takes the SHA-1 of every byte on the way, so a file that is being downloaded
// needs no second read for its content hash. Every few megabytes it has the system start writing what came
// before to disk, so the flush at the end does not wait for the whole file. Write-only; the file stays the
// caller's.
class HashingSink final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HashingSink)
public:
    explicit HashingSink(QFileDevice &target, QObject *parent = nullptr);

    // The digest of all bytes written so far, 40 lower-case hexadecimal digits; once only.
    QString hexDigest() { return m_sha.hexDigest(); }
    // Takes bytes that are in the file already (the part of a download that arrived before a cut) into the
    // digest, before anything is written.
    void hashExisting(QByteArrayView bytes) { m_sha.addData(bytes); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    static constexpr qint64 writebackStep = 8 * 1024 * 1024;

    QFileDevice &m_target;
    Sha1 m_sha;
    qint64 m_written = 0;
    qint64 m_writebackFrom = 0;
};
