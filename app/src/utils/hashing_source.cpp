/*
 * Reads the file and keeps one SHA-1 over the unbroken run from its start, whose end is
 * `m_hashedUpTo`. Call `openFile` before reading and `hexDigest` after the last read.
 */
#include "utils/hashing_source.h"

HashingSource::HashingSource(const QString &path, QObject *parent) : QIODevice(parent), m_file(path) {}

bool HashingSource::openFile()
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        setErrorString(m_file.errorString());
        return false;
    }
    return open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

std::optional<QString> HashingSource::hexDigest()
{
    if (m_gap || m_hashedUpTo != m_file.size())
        return std::nullopt;
    return m_sha.hexDigest();
}

bool HashingSource::seek(qint64 position)
{
    return QIODevice::seek(position) && m_file.seek(position);
}

qint64 HashingSource::readData(char *data, qint64 maxSize)
{
    const qint64 start = pos();
    if (m_file.pos() != start && !m_file.seek(start))
        return -1;
    const qint64 read = m_file.read(data, maxSize);
    if (read < 0) {
        setErrorString(m_file.errorString());
        return -1;
    }
    // SHA-1 cannot take skipped bytes in later, so a gap is final.
    if (start > m_hashedUpTo) {
        m_gap = true;
    } else if (start + read > m_hashedUpTo) {
        // Hashed up to 100, a read of 50 bytes from 80 brings 30 new ones, the last 30 in the
        // buffer.
        const qint64 fresh = start + read - m_hashedUpTo;
        m_sha.addData(QByteArrayView(data + (read - fresh), fresh));
        m_hashedUpTo += fresh;
    }
    return read;
}
