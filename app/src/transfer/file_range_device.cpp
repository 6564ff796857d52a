/*
 * Presents bytes 0 to the length of the stretch as a device by adding the stretch's offset to each
 * seek and capping reads at its end. openRange() has to succeed before the first read, because it
 * places the file at the offset.
 */
#include "transfer/file_range_device.h"

FileRangeDevice::FileRangeDevice(const QString &path, qint64 offset, qint64 length, QObject *parent)
    : QIODevice(parent), m_file(path), m_offset(offset), m_length(length)
{
}

bool FileRangeDevice::openRange()
{
    if (!m_file.open(QIODevice::ReadOnly) || !m_file.seek(m_offset) || m_file.size() < m_offset + m_length) {
        setErrorString(m_file.error() != QFileDevice::NoError ? m_file.errorString()
                                                              : QStringLiteral("the file is shorter than when it was measured"));
        return false;
    }
    return open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool FileRangeDevice::seek(qint64 position)
{
    if (position < 0 || position > m_length || !m_file.seek(m_offset + position))
        return false;
    return QIODevice::seek(position);
}

qint64 FileRangeDevice::readData(char *data, qint64 maxSize)
{
    // With a length of 100 and pos() at 90, a request for 64 bytes reads 10.
    const qint64 left = m_length - pos();
    if (left <= 0)
        return 0;
    const qint64 read = m_file.read(data, qMin(maxSize, left));
    if (read < 0)
        setErrorString(m_file.errorString());
    return read;
}
