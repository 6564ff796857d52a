#include "utils/hashing_sink.h"

HashingSink::HashingSink(QIODevice &target, QObject *parent) : QIODevice(parent), m_target(target)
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
    return written;
}
