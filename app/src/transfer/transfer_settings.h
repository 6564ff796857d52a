#pragma once

#include <QtGlobal>

// How file bytes travel: from which size an upload goes in blocks, how large they are and how many are on
// their way at once. The defaults suit a real link; tests and benchmarks lower them through the
// environment (VELLUMIX_BLOCK_UPLOAD_THRESHOLD, VELLUMIX_BLOCK_SIZE, VELLUMIX_BLOCKS_IN_FLIGHT, in bytes
// and a count) so that the block path runs without gigabytes.
struct TransferSettings {
    // Below this size, one Put Blob as always; from it on, blocks. The blob store refuses a single Put
    // Blob above 5,000 MiB, so no setting reaches beyond that.
    qint64 blockThreshold = qint64(64) << 20;
    qint64 blockSize = qint64(8) << 20;
    int blocksInFlight = 4;

    static constexpr qint64 largestSinglePut = qint64(5000) << 20;
    static constexpr int mostBlocksInFlight = 16;

    static TransferSettings fromEnvironment();
    // Brought into the ranges the blob store and memory allow.
    TransferSettings bounded() const;
};
