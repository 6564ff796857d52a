#include "platform/protected_text.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodingTable()
{
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kDecoding = decodingTable();

std::optional<std::string> fromBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            const int value = j >= 4 - padding ? 0 : kDecoding[static_cast<unsigned char>(text[i + j])];
            if (value < 0)
                return std::nullopt;
            group = (group << 6) | static_cast<uint32_t>(value);
        }
        bytes.push_back(static_cast<char>(group >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1)
            bytes.push_back(static_cast<char>(group & 0xFF));
    }
    return bytes;
}

} // namespace

std::string ProtectedText::encode(const std::string &protectedBytes)
{
    std::string text(prefix);
    text.reserve(prefix.size() + (protectedBytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < protectedBytes.size(); i += 3) {
        const size_t remaining = protectedBytes.size() - i;
        uint32_t group = static_cast<unsigned char>(protectedBytes[i]) << 16;
        if (remaining > 1)
            group |= static_cast<unsigned char>(protectedBytes[i + 1]) << 8;
        if (remaining > 2)
            group |= static_cast<unsigned char>(protectedBytes[i + 2]);
        text.push_back(kAlphabet[(group >> 18) & 0x3F]);
        text.push_back(kAlphabet[(group >> 12) & 0x3F]);
        text.push_back(remaining > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        text.push_back(remaining > 2 ? kAlphabet[group & 0x3F] : '=');
    }
    return text;
}

std::optional<std::string> ProtectedText::decode(const std::string &text)
{
    if (text.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return fromBase64(std::string_view(text).substr(prefix.size())).value_or(std::string());
}
