#pragma once

#include "utils/sha1.h"

#include <QFile>
#include <QIODevice>

#include <optional>

// Reads a file for an upload and takes the SHA-1 of its bytes as they are sent, so the file is read once,
// not again afterwards for its content hash. A sender that goes back to resend reads bytes already taken;
// one that skips ahead leaves a gap, and then there is no digest. Read-only; opens the file itself.
class HashingSource final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HashingSource)
public:
    explicit HashingSource(const QString &path, QObject *parent = nullptr);

    // Opens the file; false with the file's error text as this device's error string.
    bool openFile();
    // The digest of the whole file when every byte up to its end was read in order; once only.
    std::optional<QString> hexDigest();

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file.size(); }
    bool seek(qint64 position) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    Sha1 m_sha;
    qint64 m_hashedUpTo = 0;
    bool m_gap = false;
};
