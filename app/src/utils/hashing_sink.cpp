/*
 * Passes each write on to the target file first, then feeds the same bytes to both digests and,
 * once `digestBlocks` was called, to the digest of the current block. Bytes already in the file
 * must go in through `hashExisting` before the first write, since the digests depend on order.
 */
#include "utils/hashing_sink.h"

#include "platform/file_writeback.h"

HashingSink::HashingSink(QFileDevice &target, QObject *parent) : QIODevice(parent), m_target(target)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

HashingSink::~HashingSink() = default;

void HashingSink::hashExisting(QByteArrayView bytes)
{
    m_sha.addData(bytes);
    m_md5.addData(bytes);
}

void HashingSink::digestBlocks(qint64 blockSize, int firstBlock, BlockDone done)
{
    m_blockSize = blockSize;
    m_blockIndex = firstBlock;
    m_blockFilled = 0;
    m_block = std::make_unique<Sha1>();
    m_blockDone = std::move(done);
}

qint64 HashingSink::writeData(const char *data, qint64 size)
{
    const qint64 written = m_target.write(data, size);
    // A short write counts as a failure, and none of its bytes reach the digests.
    if (written != size) {
        setErrorString(m_target.errorString());
        return -1;
    }
    m_sha.addData(QByteArrayView(data, size));
    m_md5.addData(QByteArrayView(data, size));
    m_written += written;
    if (m_blockDone)
        digestBlocksOf(QByteArrayView(data, size));
    // Flushed first so that the system has the bytes it is to write; if that fails, the start
    // stays put and the next write tries again.
    if (m_written - m_writebackFrom >= writebackStep && m_target.flush()) {
        FileWriteback::start(m_target, m_writebackFrom, m_written - m_writebackFrom);
        m_writebackFrom = m_written;
    }
    return written;
}

void HashingSink::digestBlocksOf(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        // One write can end a block and begin the next: with blocks of 8 bytes and 5 filled, 10
        // bytes split into 3 and 7.
        const qint64 take = qMin<qint64>(bytes.size(), m_blockSize - m_blockFilled);
        m_block->addData(bytes.first(take));
        m_blockFilled += take;
        bytes = bytes.sliced(take);
        if (m_blockFilled < m_blockSize)
            return;
        // Handed to the file before its digest goes on record. Whatever the disk keeps of it, the next try
        // compares the bytes themselves with the digest.
        m_target.flush();
        m_blockDone(m_blockIndex, m_block->hexDigest());
        ++m_blockIndex;
        m_blockFilled = 0;
        m_block = std::make_unique<Sha1>();
    }
}
