#include "platform/stored_text.h"

#include "utils/json_event_handler.h"
#include "utils/utf8_check.h"

#include <boost/json/basic_parser_impl.hpp>

#include <cstring>
#include <optional>

namespace {

// Whether a text is one JSON string, with the decoded pieces handed to `Take` as they come.
template <typename Take>
class StringHandler final : public JsonTextEventHandler {
public:
    explicit StringHandler(Take take) : m_take(std::move(take)) {}

    bool isString() const { return m_isString; }

    bool on_object_begin(error_code &ec) { return stop(ec); }
    bool on_array_begin(error_code &ec) { return stop(ec); }
    bool on_string_part(string_view s, std::size_t, error_code &ec) { return m_take(s) || stop(ec); }
    bool on_string(string_view s, std::size_t, error_code &ec)
    {
        m_isString = true;
        return m_take(s) || stop(ec);
    }

private:
    Take m_take;
    bool m_isString = false;
};

// Parses `json` as one string, handing its decoded pieces to `take` (which answers whether to go on).
template <typename Take>
bool readString(QByteArrayView json, Take take)
{
    boost::json::basic_parser<StringHandler<Take>> parser{boost::json::parse_options{}, std::move(take)};
    boost::json::error_code ec;
    const std::size_t used = parser.write_some(false, json.data(), size_t(json.size()), ec);
    return !ec && used == size_t(json.size()) && parser.handler().isString();
}

} // namespace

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

bool StoredText::isJsonString(QByteArrayView json)
{
    // What Boost.JSON's parser accepts as one string, decided in one plain pass: every large text is checked
    // so at each rewrite of the preferences file, and the parser's escaped path is several times slower.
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
    while (at < closing) {
        if (closing - at >= 8) {
            quint64 word;
            std::memcpy(&word, at, 8);
            if (!((word & highs) | ((word - ones * 0x20) & ~word & highs) | hasZeroByte(word ^ (ones * '"'))
                  | hasZeroByte(word ^ (ones * '\\')))) {
                at += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(*at);
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            ++at;
            continue;
        }
        if (byte >= 0x80) {
            // A stretch of bytes above ASCII holds whole sequences or is malformed: no ASCII byte is ever
            // part of a multi-byte sequence.
            const char *high = at;
            while (at < closing && static_cast<unsigned char>(*at) >= 0x80)
                ++at;
            if (!Utf8Check::isWellFormed(QByteArrayView(high, at - high)))
                return false;
            continue;
        }
        if (byte != '\\' || closing - at < 2)
            return false;
        const char escaped = at[1];
        at += 2;
        if (escaped == '"' || escaped == '\\' || escaped == '/' || escaped == 'b' || escaped == 'f' || escaped == 'n'
            || escaped == 'r' || escaped == 't')
            continue;
        if (escaped != 'u')
            return false;
        const std::optional<unsigned> unit = hexUnit(at, closing);
        if (!unit)
            return false;
        at += 4;
        if (*unit < 0xd800 || *unit > 0xdfff)
            continue;
        // A leading surrogate needs a trailing one right after it; a trailing one alone is refused.
        if (*unit > 0xdbff || closing - at < 2 || at[0] != '\\' || at[1] != 'u')
            return false;
        const std::optional<unsigned> trailing = hexUnit(at + 2, closing);
        if (!trailing || *trailing < 0xdc00 || *trailing > 0xdfff)
            return false;
        at += 6;
    }
    return true;
}

std::optional<QByteArray> StoredText::utf8() const
{
    if (!m_isJson)
        return m_bytes;
    QByteArray out;
    // Escapes only ever shorten the text.
    out.reserve(m_length);
    const bool valid = readString(json(), [&out](boost::json::string_view piece) {
        out.append(piece.data(), qsizetype(piece.size()));
        return true;
    });
    if (!valid)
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
    return readString(json(), [&take](boost::json::string_view piece) {
        return take(QByteArrayView(piece.data(), qsizetype(piece.size())));
    });
}

bool StoredText::equalsUtf8(QByteArrayView utf8) const
{
    if (!m_isJson)
        return QByteArrayView(m_bytes) == utf8;
    qsizetype at = 0;
    const bool whole = readString(json(), [&](boost::json::string_view piece) {
        const qsizetype size = qsizetype(piece.size());
        if (size > utf8.size() - at || QByteArrayView(piece.data(), size) != utf8.sliced(at, size))
            return false;
        at += size;
        return true;
    });
    return whole && at == utf8.size();
}

QByteArrayView StoredText::json() const
{
    if (!m_isJson)
        return {};
    return QByteArrayView(m_bytes.constData() + m_offset, m_length);
}
