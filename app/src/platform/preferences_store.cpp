#include "platform/preferences_store.h"

#include "platform/preferences_document.h"
#include "utils/local_file_exception.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct LoadResult {
    std::optional<boost::json::object> document;
    QString error;
    // Large text values left in their JSON form, by key.
    QHash<QByteArray, PreferencesStore::OutsideText> deferred;
};

// A rewrite that was cut off by a kill before its rename leaves its temporary file ("preferences.json.XXXXXX")
// behind. One that is more than a few seconds old belongs to no rewrite in progress.
void removeStaleTemporaryFiles(const QString &path)
{
    const QFileInfo target(path);
    const QRegularExpression pattern(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(target.fileName())));
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-10);
    const QDir folder = target.absoluteDir();
    for (const QFileInfo &candidate : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
        if (pattern.match(candidate.fileName()).hasMatch() && candidate.lastModified().toUTC() < staleBefore)
            QFile::remove(candidate.absoluteFilePath());
}

// Texts at least this long are decoded when first read, not when the file is loaded: a command that never
// reads the file index does not pay for it.
constexpr qsizetype deferredTextSize = 64 << 10;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end (one past the closing quote) of the JSON string that starts at `at`, or -1.
qsizetype stringEnd(const QByteArray &bytes, qsizetype at)
{
    // From quote to quote, which the C library finds fast: a quote ends the string unless an odd number of
    // backslashes stands right before it. Such a run never reaches back past the quote searched from.
    const char *const data = bytes.constData();
    const char *const end = data + bytes.size();
    const char *from = data + at + 1;
    while (from < end) {
        const auto *quote = static_cast<const char *>(std::memchr(from, '"', size_t(end - from)));
        if (!quote)
            return -1;
        const char *run = quote;
        while (run > from && run[-1] == '\\')
            --run;
        if ((quote - run) % 2 == 0)
            return quote - data + 1;
        from = quote + 1;
    }
    return -1;
}

// The end of the JSON value that starts at `at` (a string, or anything up to the next separator outside
// strings and brackets), or -1.
qsizetype valueEnd(const QByteArray &bytes, qsizetype at)
{
    if (bytes[at] == '"')
        return stringEnd(bytes, at);
    int depth = 0;
    for (qsizetype i = at; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') {
            i = stringEnd(bytes, i);
            if (i < 0)
                return -1;
            --i;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return i;
            --depth;
        } else if (c == ',' && depth == 0) {
            return i;
        }
    }
    return -1;
}

// The document with its large texts deferred, or nothing when the file is not plainly one object of
// distinct members (the whole parse then decides what it is).
std::optional<LoadResult> readDeferring(const QByteArray &bytes)
{
    LoadResult result;
    boost::json::object document;
    qsizetype i = 0;
    const auto skip = [&] {
        while (i < bytes.size() && isSpace(bytes[i]))
            ++i;
    };
    skip();
    if (i >= bytes.size() || bytes[i] != '{')
        return std::nullopt;
    ++i;
    skip();
    bool first = true;
    while (i < bytes.size() && bytes[i] != '}') {
        if (!first) {
            if (bytes[i] != ',')
                return std::nullopt;
            ++i;
            skip();
        }
        first = false;
        if (i >= bytes.size() || bytes[i] != '"')
            return std::nullopt;
        const qsizetype keyEnd = stringEnd(bytes, i);
        if (keyEnd < 0)
            return std::nullopt;
        boost::system::error_code ec;
        const boost::json::value key = boost::json::parse(std::string_view(bytes.constData() + i, size_t(keyEnd - i)), ec);
        if (ec || !key.is_string() || document.contains(key.get_string()))
            return std::nullopt;
        i = keyEnd;
        skip();
        if (i >= bytes.size() || bytes[i] != ':')
            return std::nullopt;
        ++i;
        skip();
        if (i >= bytes.size())
            return std::nullopt;
        const qsizetype end = valueEnd(bytes, i);
        if (end < 0)
            return std::nullopt;
        const std::string_view text(bytes.constData() + i, size_t(end - i));
        if (bytes[i] == '"' && end - i >= deferredTextSize) {
            document[key.get_string()] = nullptr; // keeps the member's place
            // Checked when read, or before it is written back: a text that does not decode reads as absent,
            // as a member of another kind would.
            const auto &name = key.get_string();
            result.deferred.insert(QByteArray(name.data(), qsizetype(name.size())),
                                   {StoredText::fromJson(bytes, i, end - i), {}});
        } else {
            boost::json::value value = boost::json::parse(text, ec);
            if (ec)
                return std::nullopt;
            document[key.get_string()] = std::move(value);
        }
        i = end;
        skip();
    }
    if (i >= bytes.size())
        return std::nullopt;
    ++i;
    skip();
    if (i != bytes.size())
        return std::nullopt;
    result.document = std::move(document);
    return result;
}

LoadResult readDocument(const QString &path)
{
    removeStaleTemporaryFiles(path);
    QFile file(path);
    if (!file.exists())
        return {boost::json::object{}, {}, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString(), {}};
    // Exactly the file's size: reading to the end grows the buffer by half again as it goes.
    QByteArray bytes(file.size(), Qt::Uninitialized);
    if (file.read(bytes.data(), bytes.size()) != bytes.size())
        return {std::nullopt, file.errorString(), {}};
    if (bytes.size() >= deferredTextSize) {
        if (auto deferring = readDeferring(bytes)) {
            PreferencesDocument::keepWritable(*deferring->document);
            return std::move(*deferring);
        }
    }
    QString error;
    std::optional<boost::json::object> document = PreferencesDocument::parse(bytes, &error);
    if (!document)
        return {std::nullopt, error, {}};
    return {std::move(*document), {}, {}};
}

// Collects what goes to disk in pieces of about a megabyte: the document is never whole in memory.
class FileOutput final {
public:
    explicit FileOutput(QIODevice &file) : m_file(file) { m_buffer.reserve(chunk + (64 << 10)); }

    void put(QByteArrayView bytes)
    {
        m_buffer.append(bytes);
        if (m_buffer.size() >= chunk)
            flush();
    }
    // A JSON value, serialised straight into the buffer.
    template <typename Json>
    void putJson(const Json &json)
    {
        boost::json::serializer serializer;
        serializer.reset(&json);
        while (!serializer.done()) {
            const qsizetype used = m_buffer.size();
            m_buffer.resize(used + (64 << 10));
            const std::string_view written = serializer.read(m_buffer.data() + used, size_t(m_buffer.size() - used));
            m_buffer.resize(used + qsizetype(written.size()));
            if (m_buffer.size() >= chunk)
                flush();
        }
    }
    // UTF-8 text as the inside of a JSON string, escaped exactly as the serialiser escapes it.
    void putEscaped(QByteArrayView text)
    {
        const std::string quoted = boost::json::serialize(boost::json::string_view(text.data(), size_t(text.size())));
        put(QByteArrayView(quoted.data() + 1, qsizetype(quoted.size()) - 2));
    }
    bool finish()
    {
        flush();
        return m_ok;
    }

private:
    static constexpr qsizetype chunk = 1 << 20;

    void flush()
    {
        if (m_ok && !m_buffer.isEmpty())
            m_ok = m_file.write(m_buffer) == m_buffer.size();
        m_buffer.clear();
    }

    QIODevice &m_file;
    QByteArray m_buffer;
    bool m_ok = true;
};

// The document, with the texts kept outside it in their places: in the JSON form they were read in, or as
// their encoders give them.
void writeJson(FileOutput &out, const boost::json::object &document,
               const QHash<QByteArray, PreferencesStore::OutsideText> &outside)
{
    if (outside.isEmpty()) {
        out.putJson(document);
        return;
    }
    out.put("{");
    bool first = true;
    for (const auto &member : document) {
        if (!first)
            out.put(",");
        first = false;
        out.put("\"");
        out.putEscaped(QByteArrayView(member.key().data(), qsizetype(member.key().size())));
        out.put("\":");
        const auto text = outside.constFind(QByteArray(member.key().data(), qsizetype(member.key().size())));
        if (text == outside.constEnd()) {
            out.putJson(member.value());
        } else if (text->encode) {
            out.put("\"");
            text->encode([&out](QByteArrayView piece) { out.putEscaped(piece); });
            out.put("\"");
        } else if (StoredText::isJsonString(text->stored->json())) {
            out.put(text->stored->json());
        } else {
            // Read in a form that does not decode, so it read as absent: written as null, which reads the same.
            out.put("null");
        }
    }
    out.put("}");
}

// Writes a temporary file beside the target, flushes it to disk and renames it over the target (all of it
// QSaveFile's commit), so a crash never leaves a truncated preferences file behind.
QString writeDocument(const QString &path, const boost::json::object &document,
                      const QHash<QByteArray, PreferencesStore::OutsideText> &outside)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create folder %1").arg(folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
#ifdef Q_OS_UNIX
    // The file holds the session and the names of the user's files: for the user's eyes only.
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    ::fchmod(file.handle(), 0600);
#endif
    FileOutput out(file);
    writeJson(out, document, outside);
    // The commit flushes the file to disk before the rename.
    if (!out.finish() || !file.commit())
        return file.errorString();
    return {};
}

std::string prefixed(const QString &key)
{
    return (PreferencesStore::keyPrefix.toString() + key).toStdString();
}

} // namespace

PreferencesStore::PreferencesStore(std::optional<QString> filePath, QObject *parent)
    : QObject(parent), m_filePath(std::move(filePath))
{
}

QCoro::Task<PreferencesStore *> PreferencesStore::open()
{
    while (!m_loaded) {
        if (m_loading) {
            co_await qCoro(this, &PreferencesStore::loadFinished);
            continue;
        }
        if (!m_filePath) {
            m_loaded = true;
            break;
        }
        m_loading = true;
        const QString path = *m_filePath;
        LoadResult result = co_await QtConcurrent::run(readDocument, path);
        m_loading = false;
        if (!result.document) {
            Q_EMIT loadFinished();
            throw LocalFileException(LocalFileException::Operation::ReadSettings, path, result.error);
        }
        m_document = std::move(*result.document);
        m_outside = std::move(result.deferred);
        m_loaded = true;
        Q_EMIT loadFinished();
    }
    co_return this;
}

std::optional<StoredText> PreferencesStore::outside(const std::string &key) const
{
    if (m_outside.isEmpty())
        return std::nullopt;
    const auto it = m_outside.constFind(QByteArray::fromStdString(key));
    if (it == m_outside.constEnd())
        return std::nullopt;
    if (!it->encode)
        return it->stored;
    QByteArray utf8;
    it->encode([&utf8](QByteArrayView piece) { utf8.append(piece); });
    return StoredText::fromUtf8(std::move(utf8));
}

void PreferencesStore::setOutside(const std::string &key, OutsideText text)
{
    m_outside.insert(QByteArray::fromStdString(key), std::move(text));
    m_document[key] = nullptr; // keeps the member's place, or gives it one
}

void PreferencesStore::forgetOutside(const std::string &key)
{
    if (!m_outside.isEmpty())
        m_outside.remove(QByteArray::fromStdString(key));
}

void PreferencesStore::keepEncoded(const QString &key, TextEncoder encode)
{
    setOutside(prefixed(key), OutsideText{std::nullopt, std::move(encode)});
}

QCoro::Task<> PreferencesStore::writeEncoded(QList<std::pair<QString, TextEncoder>> texts)
{
    for (auto &[key, encode] : texts)
        keepEncoded(key, std::move(encode));
    co_await persist();
}

std::optional<StoredText> PreferencesStore::readStoredText(const QString &key) const
{
    if (auto text = outside(prefixed(key)))
        return text;
    const auto *value = m_document.if_contains(prefixed(key));
    if (!value || !value->is_string())
        return std::nullopt;
    const auto &text = value->get_string();
    return StoredText::fromUtf8(QByteArray(text.data(), qsizetype(text.size())));
}

std::optional<QString> PreferencesStore::readText(const QString &key) const
{
    const std::optional<QByteArray> utf8 = readUtf8(key);
    return utf8 ? std::optional(QString::fromUtf8(*utf8)) : std::nullopt;
}

std::optional<QByteArray> PreferencesStore::readUtf8(const QString &key) const
{
    if (const auto text = readStoredText(key))
        return text->utf8();
    return std::nullopt;
}

bool PreferencesStore::holdsUtf8(const QString &key, QByteArrayView utf8) const
{
    const auto text = readStoredText(key);
    return text && text->equalsUtf8(utf8);
}

std::optional<bool> PreferencesStore::readFlag(const QString &key) const
{
    const auto *value = m_document.if_contains(prefixed(key));
    if (!value || !value->is_bool())
        return std::nullopt;
    return value->get_bool();
}

QCoro::Task<> PreferencesStore::writeText(const QString &key, const QString &value)
{
    forgetOutside(prefixed(key));
    m_document[prefixed(key)] = boost::json::string(value.toStdString());
    co_await persist();
}

QCoro::Task<> PreferencesStore::writeFlag(const QString &key, bool value)
{
    forgetOutside(prefixed(key));
    m_document[prefixed(key)] = value;
    co_await persist();
}

QCoro::Task<> PreferencesStore::remove(const QString &key)
{
    forgetOutside(prefixed(key));
    m_document.stable_erase(prefixed(key));
    co_await persist();
}

QCoro::Task<> PreferencesStore::writeTexts(QList<std::pair<QString, std::optional<QString>>> values)
{
    bool changed = false;
    for (const auto &[key, value] : values) {
        if (readText(key) == value)
            continue;
        changed = true;
        forgetOutside(prefixed(key));
        if (value)
            m_document[prefixed(key)] = boost::json::string(value->toStdString());
        else
            m_document.stable_erase(prefixed(key));
    }
    if (changed)
        co_await persist();
}

QCoro::Task<> PreferencesStore::retryFailedWrite()
{
    if (m_lastWriteFailed)
        co_await persist();
}

// Rewrites run one at a time; a caller whose change is already covered by a rewrite that started after it
// simply waits for that one, so a burst of writes costs at most two rewrites.
QCoro::Task<> PreferencesStore::persist()
{
    const quint64 wanted = ++m_generation;
    if (!m_filePath) {
        std::fprintf(stderr, "Unable to determine where to write preferences.\n");
        co_return;
    }
    while (m_savedGeneration < wanted) {
        if (m_writing) {
            co_await qCoro(this, &PreferencesStore::writeFinished);
            continue;
        }
        m_writing = true;
        const quint64 generation = m_generation;
        // Put together on the worker: the texts kept outside the document may be large, and some are only
        // encoded now.
        const auto write = [path = *m_filePath, document = m_document, outside = m_outside] {
            return writeDocument(path, document, outside);
        };
        const QString error = co_await QtConcurrent::run(write);
        m_writing = false;
        m_savedGeneration = generation;
        m_lastWriteFailed = !error.isEmpty();
        if (m_lastWriteFailed)
            std::fprintf(stderr, "Error saving preferences to disk: %s\n", qPrintable(error));
        Q_EMIT writeFinished();
    }
}
