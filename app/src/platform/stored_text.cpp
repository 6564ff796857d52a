#include "platform/stored_text.h"

#include "utils/utf8_check.h"

#include <cstring>
#include <memory>
#include <utility>
#include <optional>

StoredText StoredText::fromUtf8(QByteArray utf8)
{
    StoredText text;
    text.m_length = utf8.size();
    text.m_bytes = std::move(utf8);
    return text;
}

StoredText StoredText::fromJson(QByteArray source, qsizetype offset, qsizetype length)
{
    StoredText text;
    text.m_bytes = std::move(source);
    text.m_offset = offset;
    text.m_length = length;
    text.m_isJson = true;
    return text;
}

namespace {

// The code unit of the four hexadecimal digits at `at`, when there are four before `end`.
std::optional<unsigned> hexUnit(const char *at, const char *end)
{
    if (end - at < 4)
        return std::nullopt;
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = at[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        if (digit < 0)
            return std::nullopt;
        unit = unit << 4 | unsigned(digit);
    }
    return unit;
}

} // namespace

namespace {

// The JSON string `json` (white space around it allowed) decoded into `sink`, which takes stretches of
// UTF-8 and answers whether to go on. Accepts exactly what Boost.JSON's parser accepts as one string, in one
// plain pass: every large text is read or checked so, and the parser's escaped path is several times slower.
template <typename Sink>
bool decodeJsonString(QByteArrayView json, Sink &sink)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const char *at = json.data();
    const char *end = at + json.size();
    while (at < end && isSpace(*at))
        ++at;
    while (end > at && isSpace(end[-1]))
        --end;
    if (end - at < 2 || *at != '"' || end[-1] != '"')
        return false;
    ++at;
    const char *const closing = end - 1;
    // Eight bytes at a time while none of them needs a look of its own: a byte above ASCII, a control
    // character, a quote or a backslash.
    constexpr quint64 ones = 0x0101010101010101;
    constexpr quint64 highs = 0x8080808080808080;
    const auto hasZeroByte = [](quint64 word) { return (word - ones) & ~word & highs; };
    const auto isPlain = [](unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; };
    while (at < closing) {
        const char *const plain = at;
        while (closing - at >= 8) {
            quint64 word;
            std::memcpy(&word, at, 8);
            if ((word & highs) | ((word - ones * 0x20) & ~word & highs) | hasZeroByte(word ^ (ones * '"'))
                | hasZeroByte(word ^ (ones * '\\')))
                break;
            at += 8;
        }
        while (at < closing && isPlain(static_cast<unsigned char>(*at)))
            ++at;
        if (at > plain && !sink(plain, at - plain))
            return false;
        if (at == closing)
            break;
        const auto byte = static_cast<unsigned char>(*at);
        if (byte >= 0x80) {
            // A stretch of bytes above ASCII holds whole sequences or is malformed: no ASCII byte is ever
            // part of a multi-byte sequence.
            const char *high = at;
            while (at < closing && static_cast<unsigned char>(*at) >= 0x80)
                ++at;
            if (!Utf8Check::isWellFormed(QByteArrayView(high, at - high)) || !sink(high, at - high))
                return false;
            continue;
        }
        if (byte != '\\' || closing - at < 2)
            return false;
        const char escaped = at[1];
        at += 2;
        char simple = 0;
        switch (escaped) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: return false;
        }
        if (escaped != 'u') {
            if (!sink(&simple, 1))
                return false;
            continue;
        }
        const std::optional<unsigned> unit = hexUnit(at, closing);
        if (!unit)
            return false;
        at += 4;
        char32_t code = *unit;
        if (*unit >= 0xd800 && *unit <= 0xdfff) {
            // A leading surrogate needs a trailing one right after it; a trailing one alone is refused.
            if (*unit > 0xdbff || closing - at < 2 || at[0] != '\\' || at[1] != 'u')
                return false;
            const std::optional<unsigned> trailing = hexUnit(at + 2, closing);
            if (!trailing || *trailing < 0xdc00 || *trailing > 0xdfff)
                return false;
            at += 6;
            code = 0x10000 + ((*unit - 0xd800) << 10) + (*trailing - 0xdc00);
        }
        char utf8[4];
        qsizetype length = 0;
        if (code < 0x80) {
            utf8[length++] = char(code);
        } else if (code < 0x800) {
            utf8[length++] = char(0xc0 | (code >> 6));
            utf8[length++] = char(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            utf8[length++] = char(0xe0 | (code >> 12));
            utf8[length++] = char(0x80 | ((code >> 6) & 0x3f));
            utf8[length++] = char(0x80 | (code & 0x3f));
        } else {
            utf8[length++] = char(0xf0 | (code >> 18));
            utf8[length++] = char(0x80 | ((code >> 12) & 0x3f));
            utf8[length++] = char(0x80 | ((code >> 6) & 0x3f));
            utf8[length++] = char(0x80 | (code & 0x3f));
        }
        if (!sink(utf8, length))
            return false;
    }
    return true;
}

// Gathers what decodes into pieces of about `pieceSize` bytes, so that a reader is called per piece, not
// per stretch between two escapes.
class PieceSink final {
public:
    explicit PieceSink(const std::function<bool(QByteArrayView)> &take)
        : m_take(take), m_piece(std::make_unique<char[]>(pieceSize))
    {
    }

    bool operator()(const char *data, qsizetype size)
    {
        if (m_used + size > pieceSize && !flush())
            return false;
        if (size >= pieceSize)
            return m_take(QByteArrayView(data, size));
        std::memcpy(m_piece.get() + m_used, data, size_t(size));
        m_used += size;
        return true;
    }
    bool flush()
    {
        if (m_used == 0)
            return true;
        const qsizetype used = std::exchange(m_used, 0);
        return m_take(QByteArrayView(m_piece.get(), used));
    }

private:
    static constexpr qsizetype pieceSize = 64 * 1024;
    const std::function<bool(QByteArrayView)> &m_take;
    std::unique_ptr<char[]> m_piece;
    qsizetype m_used = 0;
};

} // namespace

bool StoredText::isJsonString(QByteArrayView json)
{
    auto ignore = [](const char *, qsizetype) { return true; };
    return decodeJsonString(json, ignore);
}

std::optional<QByteArray> StoredText::utf8() const
{
    if (!m_isJson)
        return m_bytes;
    QByteArray out;
    // Escapes only ever shorten the text.
    out.reserve(m_length);
    auto append = [&out](const char *data, qsizetype size) {
        out.append(data, size);
        return true;
    };
    if (!decodeJsonString(json(), append))
        return std::nullopt;
    return out;
}

bool StoredText::isEmpty() const
{
    // The shortest JSON string is the two quotes of an empty one.
    return m_isJson ? m_length <= 2 : m_bytes.isEmpty();
}

bool StoredText::readPieces(const std::function<bool(QByteArrayView)> &take) const
{
    if (!m_isJson)
        return take(m_bytes);
    PieceSink sink(take);
    return decodeJsonString(json(), sink) && sink.flush();
}

bool StoredText::equalsUtf8(QByteArrayView utf8) const
{
    if (!m_isJson)
        return QByteArrayView(m_bytes) == utf8;
    qsizetype at = 0;
    auto compare = [&](const char *data, qsizetype size) {
        if (size > utf8.size() - at || QByteArrayView(data, size) != utf8.sliced(at, size))
            return false;
        at += size;
        return true;
    };
    return decodeJsonString(json(), compare) && at == utf8.size();
}

QByteArrayView StoredText::json() const
{
    if (!m_isJson)
        return {};
    return QByteArrayView(m_bytes.constData() + m_offset, m_length);
}
