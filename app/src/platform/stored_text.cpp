#include "platform/stored_text.h"

#include "utils/json_event_handler.h"

#include <boost/json/basic_parser_impl.hpp>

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

bool StoredText::isJsonString(QByteArrayView json)
{
    return readString(json, [](boost::json::string_view) { return true; });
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
