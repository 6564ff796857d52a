#include "sync/file_index_codec.h"

#include "utils/json_event_handler.h"
#include "utils/json_text_form.h"
#include "utils/local_time_converter.h"
#include "utils/text_pool.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <array>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace FileIndexCodec {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view viewOf(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// Cuts the text of a JSON array, given in pieces, into the texts of its elements as each one ends, holding
// no more than one element. Fails when the text is not plainly an array (the caller then parses it whole,
// which decides what it is) and stops when `element` answers false.
class ArraySplitter final {
public:
    explicit ArraySplitter(std::function<bool(std::string_view)> element) : m_element(std::move(element)) {}

    bool feed(QByteArrayView piece)
    {
        const char *at = piece.data();
        const char *const end = at + piece.size();
        while (at < end) {
            // The bytes that change nothing are taken over as a stretch, not one by one.
            if (m_state == State::Inside && !m_escaped) {
                const char *const plain = at;
                if (m_inString)
                    while (at < end && *at != '"' && *at != '\\')
                        ++at;
                else
                    while (at < end && !isStructural(*at))
                        ++at;
                m_current.append(plain, size_t(at - plain));
                if (at == end)
                    break;
            }
            if (!step(*at++))
                return false;
        }
        return true;
    }
    // Whether the array was closed, with nothing but white space after it.
    bool finish() const { return m_state == State::Closed; }

private:
    enum class State { Before, Inside, Closed };

    static bool isStructural(char c)
    {
        return c == '"' || c == '{' || c == '[' || c == '}' || c == ']' || c == ',';
    }

    bool step(char c)
    {
        if (m_state == State::Before) {
            if (isSpace(c))
                return true;
            m_state = State::Inside;
            return c == '[';
        }
        if (m_state == State::Closed)
            return isSpace(c);
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
        } else if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_depth;
        } else if (c == '}' || c == ']') {
            if (m_depth == 0) {
                // Only the array's own bracket closes at this depth; a blank last element of an empty
                // array is no element.
                m_state = State::Closed;
                const bool blank = std::all_of(m_current.cbegin(), m_current.cend(), isSpace);
                return c == ']' && ((blank && m_count == 0) || endElement());
            }
            --m_depth;
        } else if (c == ',' && m_depth == 0) {
            return endElement();
        }
        m_current += c;
        return true;
    }

    bool endElement()
    {
        ++m_count;
        const bool goOn = m_element(m_current);
        m_current.clear();
        return goOn;
    }

    std::function<bool(std::string_view)> m_element;
    State m_state = State::Before;
    std::string m_current;
    qsizetype m_count = 0;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
};

// The stored local times come back as the same instants in UTC: a local time costs a time-zone lookup
// when it is made and at each comparison with a scan's time (on the UI thread); the converter needs about
// one per day of times met.
VellumixFile fromStoredForm(const boost::json::object &json, LocalTimeConverter &times)
{
    VellumixFile file = VellumixFile::fromJson(json, &times);
    file.modifiedAt = times.toUtc(file.modifiedAt); // the default of an entry without a time
    return file;
}

std::optional<QList<VellumixFile>> decodeFiles(const StoredText &text, bool &damaged)
{
    {
        // Element by element, as the text decodes: neither the whole text nor a tree of it is held.
        QList<VellumixFile> files;
        TextPool mimeTypes;
        LocalTimeConverter times;
        // Each element's tree is dropped as a whole before the next one is parsed into the same memory.
        std::array<unsigned char, 4096> buffer;
        boost::json::monotonic_resource arena(buffer.data(), buffer.size());
        ArraySplitter splitter([&](std::string_view element) {
            arena.release();
            boost::system::error_code ec;
            const boost::json::value value = boost::json::parse(element, ec, boost::json::storage_ptr(&arena));
            if (ec)
                return false;
            if (value.is_object()) {
                VellumixFile file = fromStoredForm(value.get_object(), times);
                if (file.mimeType)
                    file.mimeType = mimeTypes.shared(*file.mimeType);
                files.append(std::move(file));
            }
            return true;
        });
        if (text.readPieces([&splitter](QByteArrayView piece) { return splitter.feed(piece); }) && splitter.finish()) {
            files.squeeze();
            return files;
        }
    }
    // Not a plain array of valid elements: the whole text decides. A stored text that does not even decode
    // is as good as absent.
    const std::optional<QByteArray> whole = text.utf8();
    if (!whole)
        return std::nullopt;
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(viewOf(*whole), ec);
    if (ec) {
        damaged = true;
        return QList<VellumixFile>();
    }
    if (!value.is_array())
        return std::nullopt;
    QList<VellumixFile> files;
    LocalTimeConverter times;
    for (const auto &element : value.get_array())
        if (element.is_object())
            files.append(fromStoredForm(element.get_object(), times));
    return files;
}

// The members of a stored map as they come, without a tree, while they are plainly texts; anything else
// (a value of another kind, no object at all, text that is not JSON) stops the reading, and the whole parse
// then decides.
class PlainMapHandler final : public JsonTextEventHandler {
public:
    PlainMapHandler(const QHash<QString, qsizetype> &paths, const QList<VellumixFile> &files)
        : m_paths(paths), m_files(files)
    {
    }

    OrderedTextMap takeMap() { return std::move(m_map); }

    bool on_object_begin(error_code &ec) { return m_depth++ == 0 || stop(ec); }
    bool on_object_end(std::size_t, error_code &)
    {
        --m_depth;
        return true;
    }
    bool on_array_begin(error_code &ec) { return stop(ec); }
    bool on_key_part(string_view s, std::size_t, error_code &)
    {
        m_key.append(s.data(), qsizetype(s.size()));
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code &)
    {
        m_key.append(s.data(), qsizetype(s.size()));
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code &ec)
    {
        if (m_depth != 1)
            return stop(ec);
        m_value.append(s.data(), qsizetype(s.size()));
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code &ec)
    {
        if (m_depth != 1)
            return stop(ec);
        m_value.append(s.data(), qsizetype(s.size()));
        QString key = QString::fromUtf8(m_key);
        if (const auto it = m_paths.constFind(key); it != m_paths.constEnd())
            key = m_files[*it].relativePath;
        // A repeated key keeps its first place and takes the last value, as in the parsed object.
        m_map.insert(key, QString::fromUtf8(m_value));
        m_key.clear();
        m_value.clear();
        return true;
    }

private:
    const QHash<QString, qsizetype> &m_paths;
    const QList<VellumixFile> &m_files;
    OrderedTextMap m_map;
    QByteArray m_key;
    QByteArray m_value;
    int m_depth = 0;
};

// Keys that are paths of entries share the entry's text.
std::optional<OrderedTextMap> decodeMap(const QByteArray &text, const QHash<QString, qsizetype> &paths,
                                        const QList<VellumixFile> &files, bool &damaged)
{
    {
        boost::json::basic_parser<PlainMapHandler> parser{boost::json::parse_options{}, paths, files};
        boost::system::error_code ec;
        const std::size_t used = parser.write_some(false, text.constData(), size_t(text.size()), ec);
        if (!ec && used == size_t(text.size()))
            return parser.handler().takeMap();
    }
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(viewOf(text), ec);
    if (ec) {
        damaged = true;
        return OrderedTextMap();
    }
    if (!value.is_object())
        return std::nullopt;
    OrderedTextMap map;
    for (const auto &member : value.get_object()) {
        QString key = QString::fromUtf8(member.key().data(), qsizetype(member.key().size()));
        if (const auto it = paths.constFind(key); it != paths.constEnd())
            key = files[*it].relativePath;
        map.insert(key, JsonTextForm::text(&member.value()).value_or(QStringLiteral("null")));
    }
    return map;
}

void appendString(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::string quoted = boost::json::serialize(boost::json::string_view(utf8.constData(), size_t(utf8.size())));
    out.append(quoted.data(), qsizetype(quoted.size()));
}

} // namespace

Decoded decode(const std::optional<StoredText> &files, const std::optional<StoredText> &localState,
               const std::optional<StoredText> &localHashState, const std::optional<StoredText> &cloudState)
{
    Decoded decoded;
    if (files && !files->isEmpty())
        decoded.files = decodeFiles(*files, decoded.damaged);

    QHash<QString, qsizetype> paths;
    if (decoded.files) {
        paths.reserve(decoded.files->size());
        for (qsizetype i = 0; i < decoded.files->size(); ++i)
            paths.insert((*decoded.files)[i].relativePath, i);
    }
    const QList<VellumixFile> noFiles;
    const QList<VellumixFile> &entries = decoded.files ? *decoded.files : noFiles;
    const auto readMap = [&](const std::optional<StoredText> &text) -> std::optional<OrderedTextMap> {
        if (!text || text->isEmpty())
            return std::nullopt;
        const std::optional<QByteArray> utf8 = text->utf8();
        if (!utf8 || utf8->isEmpty())
            return std::nullopt;
        return decodeMap(*utf8, paths, entries, decoded.damaged);
    };
    decoded.localState = readMap(localState);
    decoded.localHashState = readMap(localHashState);
    decoded.cloudState = readMap(cloudState);
    return decoded;
}

void encodeFiles(const QList<VellumixFile> &files, const std::function<void(QByteArrayView)> &put)
{
    put("[");
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i > 0)
            put(",");
        const std::string entry = boost::json::serialize(files[i].toJson());
        put(QByteArrayView(entry.data(), qsizetype(entry.size())));
    }
    put("]");
}

void encodeMap(const OrderedTextMap &map, const std::function<void(QByteArrayView)> &put)
{
    put("{");
    bool first = true;
    QByteArray member;
    map.forEach([&](const QString &key, const QString &value) {
        member.clear();
        if (!first)
            member += ',';
        first = false;
        appendString(member, key);
        member += ':';
        appendString(member, value);
        put(member);
    });
    put("}");
}

QByteArray encodeFiles(const QList<VellumixFile> &files)
{
    QByteArray out;
    out.reserve(files.size() * 320 + 2);
    encodeFiles(files, [&out](QByteArrayView piece) { out.append(piece); });
    return out;
}

QByteArray encodeMap(const OrderedTextMap &map)
{
    QByteArray out;
    out.reserve(map.size() * 100 + 2);
    encodeMap(map, [&out](QByteArrayView piece) { out.append(piece); });
    return out;
}

} // namespace FileIndexCodec
