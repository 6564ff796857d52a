#pragma once

#include <QByteArray>
#include <QList>

// The blocks one file goes up in (Put Block), and the list that makes them the blob (Put Block List).
// Every id has the same length, as the blob store demands, and carries the upload's nonce, so blocks that
// an earlier upload of other content left uncommitted are never taken for this one's.
class BlockList final {
public:
    // The blob store's limits: a committed blob has at most this many blocks, each at most this large.
    static constexpr qint64 mostBlocks = 50'000;
    static constexpr qint64 largestBlock = qint64(4000) << 20;

    struct Block {
        int index = 0;
        qint64 offset = 0;
        qint64 length = 0;
        QByteArray id; // base64, as sent
    };

    // `preferred`, grown to whole MiB where the file would otherwise need more than mostBlocks.
    static qint64 blockSizeFor(qint64 fileSize, qint64 preferred);
    // The blocks of a file of `fileSize` bytes, in order; the last may be shorter; none for an empty file.
    static QList<Block> of(qint64 fileSize, qint64 blockSize, const QByteArray &nonce);
    static QByteArray blockId(const QByteArray &nonce, int index);
    // Eight hexadecimal digits, new for every upload that starts from its first block.
    static QByteArray newNonce();
    // The Put Block List body: every block as the latest version of its id, in file order.
    static QByteArray commitBody(const QList<Block> &blocks);
};
