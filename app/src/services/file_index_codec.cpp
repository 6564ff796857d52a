#include "services/file_index_codec.h"

#include "utils/json_event_handler.h"
#include "utils/json_text_form.h"

#include <QHash>
#include <QSet>

#include <algorithm>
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

// Splits the text of a JSON array into the texts of its elements without building a tree of the whole.
// Gives nothing when the text is not plainly an array (the caller then parses it whole, which decides
// what it is).
std::optional<QList<std::string_view>> splitArray(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    if (end - begin < 2 || text[begin] != '[' || text[end - 1] != ']')
        return std::nullopt;
    QList<std::string_view> elements;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    size_t start = begin + 1;
    for (size_t i = begin + 1; i < end - 1; ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth < 0)
                return std::nullopt;
        } else if (c == ',' && depth == 0) {
            elements.append(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (inString || depth != 0)
        return std::nullopt;
    const std::string_view last = text.substr(start, end - 1 - start);
    const bool blank = std::all_of(last.begin(), last.end(), isSpace);
    if (!blank || !elements.isEmpty())
        elements.append(last);
    return elements;
}

// Hands out one shared copy of texts that many entries repeat.
class TextPool final {
public:
    QString shared(const QString &text)
    {
        const auto it = m_texts.constFind(text);
        if (it != m_texts.constEnd())
            return *it;
        m_texts.insert(text);
        return text;
    }

private:
    QSet<QString> m_texts;
};

std::optional<QList<VellumixFile>> decodeFiles(const QByteArray &text, bool &damaged)
{
    if (const auto elements = splitArray(viewOf(text))) {
        QList<VellumixFile> files;
        files.reserve(elements->size());
        TextPool mimeTypes;
        boost::system::error_code ec;
        // Each element's tree is dropped as a whole before the next one is parsed into the same memory.
        std::array<unsigned char, 4096> buffer;
        boost::json::monotonic_resource arena(buffer.data(), buffer.size());
        for (const std::string_view element : *elements) {
            arena.release();
            const boost::json::value value = boost::json::parse(element, ec, boost::json::storage_ptr(&arena));
            if (ec)
                break;
            if (!value.is_object())
                continue;
            VellumixFile file = VellumixFile::fromJson(value.get_object());
            // The same instant, already in UTC: the stored local time would need a time-zone lookup at each
            // comparison with a scan's time, on the UI thread; here it is one lookup, on the worker.
            file.modifiedAt = file.modifiedAt.toUTC();
            if (file.mimeType)
                file.mimeType = mimeTypes.shared(*file.mimeType);
            files.append(std::move(file));
        }
        if (!ec)
            return files;
    }
    // Not a plain array of valid elements: the whole text decides.
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(viewOf(text), ec);
    if (ec) {
        damaged = true;
        return QList<VellumixFile>();
    }
    if (!value.is_array())
        return std::nullopt;
    QList<VellumixFile> files;
    for (const auto &element : value.get_array()) {
        if (!element.is_object())
            continue;
        VellumixFile file = VellumixFile::fromJson(element.get_object());
        file.modifiedAt = file.modifiedAt.toUTC();
        files.append(std::move(file));
    }
    return files;
}

// The members of a stored map as they come, without a tree, while they are plainly texts; anything else
// (a value of another kind, no object at all, text that is not JSON) stops the reading, and the whole parse
// then decides.
class PlainMapHandler final : public JsonEventHandler {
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
    bool on_int64(std::int64_t, string_view, error_code &ec) { return stop(ec); }
    bool on_uint64(std::uint64_t, string_view, error_code &ec) { return stop(ec); }
    bool on_double(double, string_view, error_code &ec) { return stop(ec); }
    bool on_bool(bool, error_code &ec) { return stop(ec); }
    bool on_null(error_code &ec) { return stop(ec); }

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

Decoded decode(const std::optional<QByteArray> &files, const std::optional<QByteArray> &localState,
               const std::optional<QByteArray> &localHashState)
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
    if (localState && !localState->isEmpty())
        decoded.localState = decodeMap(*localState, paths, entries, decoded.damaged);
    if (localHashState && !localHashState->isEmpty())
        decoded.localHashState = decodeMap(*localHashState, paths, entries, decoded.damaged);
    return decoded;
}

QByteArray encodeFiles(const QList<VellumixFile> &files)
{
    QByteArray out;
    out.reserve(files.size() * 320 + 2);
    out += '[';
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i > 0)
            out += ',';
        const std::string entry = boost::json::serialize(files[i].toJson());
        out.append(entry.data(), qsizetype(entry.size()));
    }
    out += ']';
    return out;
}

QByteArray encodeMap(const OrderedTextMap &map)
{
    QByteArray out;
    out.reserve(map.size() * 100 + 2);
    out += '{';
    bool first = true;
    map.forEach([&](const QString &key, const QString &value) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        appendString(out, value);
    });
    out += '}';
    return out;
}

} // namespace FileIndexCodec
