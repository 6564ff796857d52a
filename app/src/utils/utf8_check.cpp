/*
 * Scans the bytes once, taking from each lead byte the sequence length and the range allowed for
 * the second byte.
 */
#include "utils/utf8_check.h"

namespace Utf8Check {

bool isWellFormed(QByteArrayView bytes)
{
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = at + bytes.size();
    while (at < end) {
        const unsigned char lead = *at;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        int length = 0;
        // Only the second byte's range varies: after e0 it starts at a0, so the overlong e0 80 80
        // fails; after ed it ends at 9f, which shuts out surrogates.
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        // The length test must come first: it keeps a sequence cut off at the end from being read
        // past.
        if (end - at < length || at[1] < low || at[1] > high)
            return false;
        for (int i = 2; i < length; ++i)
            if (at[i] < 0x80 || at[i] > 0xbf)
                return false;
        at += length;
    }
    return true;
}

} // namespace Utf8Check
