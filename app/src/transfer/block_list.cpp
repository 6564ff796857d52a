/*
 * Cuts a file into upload blocks and writes the request body that joins them. The cut depends on
 * nothing but file size, block size and nonce, so calling of() again with the same three values
 * yields the same offsets and ids; a resumed upload and its commit rely on that.
 */
#include "transfer/block_list.h"

#include <QRandomGenerator>

qint64 BlockList::blockSizeFor(qint64 fileSize, qint64 preferred)
{
    qint64 size = qMax<qint64>(1, preferred);
    if ((fileSize + size - 1) / size > mostBlocks) {
        constexpr qint64 mebibyte = qint64(1) << 20;
        // For 1 TiB at a preferred 8 MiB, 131072 blocks would be too many; `needed` is 21990233
        // bytes, which rounds up to 21 MiB and gives 49933 blocks.
        const qint64 needed = (fileSize + mostBlocks - 1) / mostBlocks;
        size = (needed + mebibyte - 1) / mebibyte * mebibyte;
    }
    return qMin(size, largestBlock);
}

QList<BlockList::Block> BlockList::of(qint64 fileSize, qint64 blockSize, const QByteArray &nonce)
{
    QList<Block> blocks;
    if (fileSize <= 0 || blockSize <= 0)
        return blocks;
    blocks.reserve(qsizetype((fileSize + blockSize - 1) / blockSize));
    for (qint64 offset = 0; offset < fileSize; offset += blockSize) {
        const int index = int(blocks.size());
        blocks.append(Block{index, offset, qMin(blockSize, fileSize - offset), blockId(nonce, index)});
    }
    return blocks;
}

QByteArray BlockList::blockId(const QByteArray &nonce, int index)
{
    // 15 characters before encoding: a multiple of three, so the id has no padding, and always the same
    // length for up to a million blocks.
    const QByteArray raw = nonce.left(8).leftJustified(8, '0') + '-' + QByteArray::number(index).rightJustified(6, '0');
    return raw.toBase64();
}

QByteArray BlockList::newNonce()
{
    return QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
}

QByteArray BlockList::commitBody(const QList<Block> &blocks)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    // An entry takes 37 bytes, 17 for the tags and 20 for the id, so 40 leaves room.
    body.reserve(body.size() + blocks.size() * 40 + 12);
    for (const Block &block : blocks)
        body += "<Latest>" + block.id + "</Latest>";
    body += "</BlockList>";
    return body;
}
