#pragma once

#include "utils/sha1.h"

#include <QIODevice>

// Writes through to another device and takes the SHA-1 of every byte on the way, so a file that is being
// downloaded needs no second read for its content hash. Write-only; the target stays the caller's.
class HashingSink final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HashingSink)
public:
    explicit HashingSink(QIODevice &target, QObject *parent = nullptr);

    // The digest of all bytes written so far, 40 lower-case hexadecimal digits; once only.
    QString hexDigest() { return m_sha.hexDigest(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    QIODevice &m_target;
    Sha1 m_sha;
};
