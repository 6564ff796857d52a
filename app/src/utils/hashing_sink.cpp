#include "utils/hashing_sink.h"

#include "platform/file_writeback.h"

HashingSink::HashingSink(QFileDevice &target, QObject *parent) : QIODevice(parent), m_target(target)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 HashingSink::writeData(const char *data, qint64 size)
{
    const qint64 written = m_target.write(data, size);
    if (written != size) {
        setErrorString(m_target.errorString());
        return -1;
    }
    m_sha.addData(QByteArrayView(data, size));
    m_written += written;
    if (m_written - m_writebackFrom >= writebackStep && m_target.flush()) {
        FileWriteback::start(m_target, m_writebackFrom, m_written - m_writebackFrom);
        m_writebackFrom = m_written;
    }
    return written;
}
