/*
 * Starts from the struct's defaults, lets each environment variable replace one of them, and
 * clamps the result before handing it out.
 */
#include "transfer/transfer_settings.h"

#include <QByteArray>
#include <QString>

#include <algorithm>

namespace {

// Leaves `value` as it was when the variable is unset, not a whole number, zero or negative, so
// the default passed in survives.
void readInto(const char *name, qint64 &value)
{
    bool ok = false;
    const qint64 read = qEnvironmentVariable(name).trimmed().toLongLong(&ok);
    if (ok && read > 0)
        value = read;
}

} // namespace

TransferSettings TransferSettings::fromEnvironment()
{
    TransferSettings settings;
    readInto("VELLUMIX_BLOCK_UPLOAD_THRESHOLD", settings.blockThreshold);
    readInto("VELLUMIX_BLOCK_SIZE", settings.blockSize);
    qint64 inFlight = settings.blocksInFlight;
    readInto("VELLUMIX_BLOCKS_IN_FLIGHT", inFlight);
    // Capped while still 64 bits wide: 4294967297 narrowed to int first would become 1.
    settings.blocksInFlight = int(std::min<qint64>(inFlight, mostBlocksInFlight));
    return settings.bounded();
}

TransferSettings TransferSettings::bounded() const
{
    TransferSettings settings = *this;
    settings.blockSize = std::clamp<qint64>(settings.blockSize, 1024, qint64(100) << 20);
    settings.blockThreshold = std::clamp<qint64>(settings.blockThreshold, 1, largestSinglePut);
    settings.blocksInFlight = std::clamp(settings.blocksInFlight, 1, mostBlocksInFlight);
    return settings;
}
