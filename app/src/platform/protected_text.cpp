/*
 * Turns raw bytes into prefixed Base64 text and back with plain bit arithmetic. Three bytes are
 * joined into one 24-bit number and cut into four 6-bit values; decoding runs the same steps in
 * reverse. The reader is strict: a wrong length, a foreign character or misplaced padding refuses
 * the whole text, so no partial result comes out.
 */
#include "platform/protected_text.h"

#include <array>
#include <string_view>

namespace {

constexpr std::string_view prefix = "vxp1:";
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of `alphabet`; -1 stands for a character outside it, which makes decode refuse the
// text.
int sextetOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string ProtectedText::encode(const std::string &protectedBytes)
{
    std::string text(prefix);
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve(prefix.size() + (protectedBytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= protectedBytes.size(); i += 3) {
        // The casts keep a byte above 0x7f from being sign-extended over its neighbours where char
        // is signed. The bytes of "Man" make 0x4d616e, cut into 19, 22, 5 and 46: "TWFu".
        const unsigned n = (unsigned char)protectedBytes[i] << 16 | (unsigned char)protectedBytes[i + 1] << 8
                           | (unsigned char)protectedBytes[i + 2];
        text += alphabet[n >> 18 & 63];
        text += alphabet[n >> 12 & 63];
        text += alphabet[n >> 6 & 63];
        text += alphabet[n & 63];
    }
    const std::size_t rest = protectedBytes.size() - i;
    if (rest == 1) {
        // The missing bits are zero: "M" alone gives 19 and 16, so "TQ==".
        const unsigned n = (unsigned char)protectedBytes[i] << 16;
        text += alphabet[n >> 18 & 63];
        text += alphabet[n >> 12 & 63];
        text += "==";
    } else if (rest == 2) {
        const unsigned n = (unsigned char)protectedBytes[i] << 16 | (unsigned char)protectedBytes[i + 1] << 8;
        text += alphabet[n >> 18 & 63];
        text += alphabet[n >> 12 & 63];
        text += alphabet[n >> 6 & 63];
        text += '=';
    }
    return text;
}

std::optional<std::string> ProtectedText::decode(const std::string &text)
{
    // The prefix with nothing behind it is refused too.
    if (text.size() <= prefix.size() || std::string_view(text).substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view body = std::string_view(text).substr(prefix.size());
    if (body.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(body.size() / 4 * 3);
    for (std::size_t i = 0; i < body.size(); i += 4) {
        std::array<int, 4> sextets{};
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = body[i + k];
            if (c == '=') {
                // Padding only in the last group, only in its last two places, and nothing after it.
                if (i + 4 != body.size() || k < 2)
                    return std::nullopt;
                ++padding;
                sextets[k] = 0;
                continue;
            }
            if (padding > 0)
                return std::nullopt;
            sextets[k] = sextetOf(c);
            if (sextets[k] < 0)
                return std::nullopt;
        }
        const unsigned n = unsigned(sextets[0]) << 18 | unsigned(sextets[1]) << 12 | unsigned(sextets[2]) << 6
                           | unsigned(sextets[3]);
        bytes += char(n >> 16 & 0xff);
        // Each padding character stands for one missing byte: "TQ==" yields a single byte.
        if (padding < 2)
            bytes += char(n >> 8 & 0xff);
        if (padding < 1)
            bytes += char(n & 0xff);
    }
    return bytes;
}
