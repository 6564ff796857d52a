#include "platform/preferences_store.h"

#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/preferences_document.h"
#include "platform/private_folder.h"
#include "utils/detached_tasks.h"
#include "utils/local_file_exception.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QFileSystemWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

struct LoadResult {
    std::optional<boost::json::object> document;
    QString error;
    // Large text values left in their JSON form, by key.
    QHash<QByteArray, PreferencesStore::OutsideText> deferred;
    // The file that was read; absent when there was none.
    std::optional<FileSignature> signature;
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
        return {boost::json::object{}, {}, {}, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString(), {}, {}};
    // Taken once the file is open: a rewrite renames another file into its place and leaves this one alone.
    const std::optional<FileSignature> signature = FileSignature::of(path);
    // Exactly the file's size: reading to the end grows the buffer by half again as it goes.
    QByteArray bytes(file.size(), Qt::Uninitialized);
    if (file.read(bytes.data(), bytes.size()) != bytes.size())
        return {std::nullopt, file.errorString(), {}, {}};
    if (bytes.size() >= deferredTextSize) {
        if (auto deferring = readDeferring(bytes)) {
            PreferencesDocument::keepWritable(*deferring->document);
            deferring->signature = signature;
            return std::move(*deferring);
        }
    }
    QString error;
    std::optional<boost::json::object> document = PreferencesDocument::parse(bytes, &error);
    if (!document)
        return {std::nullopt, error, {}, {}};
    return {std::move(*document), {}, {}, signature};
}

// Collects what goes to disk in pieces of about a megabyte: the document is never whole in memory.
class FileOutput final {
public:
    explicit FileOutput(AtomicFile &file) : m_file(file) { m_buffer.reserve(chunk + (64 << 10)); }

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
            m_ok = m_file.write(m_buffer);
        m_buffer.clear();
    }

    AtomicFile &m_file;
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

struct WriteFailure {
    QString detail;
    LocalFileException::Reason reason = LocalFileException::Reason::Unknown;
};

// Writes a temporary file beside the target, flushes it to disk and renames it over the target, checking
// every step: a crash or a full disk never leaves a truncated preferences file behind.
std::optional<WriteFailure> writeDocument(const QString &path, const PreferencesStore::Contents &contents)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return WriteFailure{QStringLiteral("cannot create folder %1").arg(folder),
                            LocalFileException::probe(LocalFileException::Operation::CreateFolder, folder)};
    AtomicFile file(path);
    const auto failure = [&file] {
        return WriteFailure{file.errorText(), LocalFileException::reasonFor(file.error())};
    };
    // The file holds the session and the names of the user's files: for the user's eyes only.
    PrivateFolder::keepToOwner(folder);
    if (!file.open())
        return failure();
    FileOutput out(file);
    writeJson(out, contents.document, contents.outside);
    if (!out.finish() || !file.commit())
        return failure();
    return std::nullopt;
}

// The file as it is on disk, with `ours` written over it for the keys in `changed` (with the prefix): a key
// changed here and absent from `ours` was removed here. Members keep their places; new ones go last.
PreferencesStore::Contents merged(PreferencesStore::Contents disk, const PreferencesStore::Contents &ours,
                                  const QSet<QByteArray> &changed)
{
    for (const QByteArray &key : changed) {
        const boost::json::string_view name(key.constData(), size_t(key.size()));
        disk.outside.remove(key);
        if (const auto *value = ours.document.if_contains(name)) {
            disk.document[name] = *value;
            if (const auto text = ours.outside.constFind(key); text != ours.outside.constEnd())
                disk.outside.insert(key, *text);
        } else {
            disk.document.erase(name);
        }
    }
    return disk;
}

struct ExchangeResult {
    std::optional<WriteFailure> failure;
    // What another program had written, when it had written since `known`; with this store's changes in it
    // when they were written.
    std::optional<PreferencesStore::Contents> disk;
    std::optional<FileSignature> signature;
};

// The file's turn of one store, under the lock all programs of this user take for it.
ExchangeResult exchangeWithFile(const QString &path, std::optional<PreferencesStore::Contents> ours,
                                const QSet<QByteArray> &changed, std::optional<FileSignature> known)
{
    ExchangeResult result;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Without the lock (a folder the user cannot write to, say) the write below meets the same refusal and
    // reports it.
    FileLock lock(path + QStringLiteral(".lock"));
    lock.lock();
    result.signature = FileSignature::of(path);
    if (result.signature != known) {
        LoadResult loaded = readDocument(path);
        // A file no program can read any more is written anew from what this store holds.
        if (loaded.document) {
            result.disk = PreferencesStore::Contents{std::move(*loaded.document), std::move(loaded.deferred)};
            result.signature = loaded.signature;
        }
    }
    if (!ours)
        return result;
    const PreferencesStore::Contents written = result.disk ? merged(*result.disk, *ours, changed) : *ours;
    result.failure = writeDocument(path, written);
    if (!result.failure) {
        result.signature = FileSignature::of(path);
        if (result.disk)
            result.disk = written;
    }
    return result;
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
        m_signature = result.signature;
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

void PreferencesStore::markChanged(const std::string &key)
{
    m_changed.insert(QByteArray::fromStdString(key));
}

void PreferencesStore::keepEncoded(const QString &key, TextEncoder encode)
{
    setOutside(prefixed(key), OutsideText{std::nullopt, std::move(encode)});
}

QCoro::Task<> PreferencesStore::writeEncoded(QList<std::pair<QString, TextEncoder>> texts)
{
    for (auto &[key, encode] : texts) {
        keepEncoded(key, std::move(encode));
        markChanged(prefixed(key));
    }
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
    markChanged(prefixed(key));
    co_await persist();
}

QCoro::Task<> PreferencesStore::writeFlag(const QString &key, bool value)
{
    forgetOutside(prefixed(key));
    m_document[prefixed(key)] = value;
    markChanged(prefixed(key));
    co_await persist();
}

QCoro::Task<> PreferencesStore::remove(const QString &key)
{
    forgetOutside(prefixed(key));
    m_document.stable_erase(prefixed(key));
    markChanged(prefixed(key));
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
        markChanged(prefixed(key));
        if (value)
            m_document[prefixed(key)] = boost::json::string(value->toStdString());
        else
            m_document.stable_erase(prefixed(key));
    }
    if (changed)
        co_await persist();
}

std::optional<boost::json::value> PreferencesStore::readValue(const QString &key) const
{
    if (const auto text = outside(prefixed(key))) {
        const std::optional<QByteArray> utf8 = text->utf8();
        if (!utf8)
            return std::nullopt;
        return boost::json::value(boost::json::string(std::string_view(utf8->constData(), size_t(utf8->size()))));
    }
    const auto *value = m_document.if_contains(prefixed(key));
    if (!value || value->is_null())
        return std::nullopt;
    return *value;
}

QCoro::Task<> PreferencesStore::writeValues(QList<std::pair<QString, std::optional<boost::json::value>>> values)
{
    for (auto &[key, value] : values) {
        const std::string name = prefixed(key);
        forgetOutside(name);
        markChanged(name);
        if (value)
            m_document[name] = std::move(*value);
        else
            m_document.stable_erase(name);
    }
    co_await persist();
}

QCoro::Task<> PreferencesStore::retryFailedWrite()
{
    if (m_lastFailure)
        co_await persist();
}

// Rewrites run one at a time; a caller whose change is already covered by a rewrite that started after it
// simply waits for that one, so a burst of writes costs at most two rewrites. A caller whose change did not
// reach the disk hears so.
QCoro::Task<> PreferencesStore::persist()
{
    const quint64 wanted = ++m_generation;
    if (!m_filePath) {
        std::fprintf(stderr, "Unable to determine where to write preferences.\n");
        co_return;
    }
    while (m_savedGeneration < wanted) {
        if (m_busy) {
            co_await qCoro(this, &PreferencesStore::exchangeFinished);
            continue;
        }
        co_await exchange(true);
    }
    if (m_lastFailure)
        throw *m_lastFailure;
}

QCoro::Task<> PreferencesStore::refresh()
{
    if (!m_filePath || !m_loaded)
        co_return;
    while (m_busy)
        co_await qCoro(this, &PreferencesStore::exchangeFinished);
    co_await exchange(false);
}

QCoro::Task<> PreferencesStore::exchange(bool write)
{
    m_busy = true;
    const quint64 generation = m_generation;
    const QSet<QByteArray> changed = std::exchange(m_changed, {});
    std::optional<Contents> ours;
    if (write)
        ours = Contents{m_document, m_outside};
    else
        m_changed = changed; // a refresh writes nothing: they are still to be written
    // Put together on the worker: the texts kept outside the document may be large, and some are only
    // encoded now.
    const auto job = [path = *m_filePath, ours = std::move(ours), changed, known = m_signature] {
        return exchangeWithFile(path, ours, changed, known);
    };
    ExchangeResult result = co_await QtConcurrent::run(job);
    m_busy = false;
    if (write) {
        m_savedGeneration = generation;
        if (result.failure) {
            m_changed.unite(changed);
            m_lastFailure.emplace(LocalFileException::Operation::WriteSettings, *m_filePath, result.failure->detail,
                                  result.failure->reason);
            std::fprintf(stderr, "Error saving preferences to disk: %s\n", qPrintable(result.failure->detail));
        } else {
            m_lastFailure.reset();
        }
    }
    m_signature = result.signature;
    if (result.disk)
        adopt(std::move(*result.disk));
    if (write)
        Q_EMIT writeFinished();
    Q_EMIT exchangeFinished();
}

namespace {

// Whether two programs hold the same value for a key. A text one of them only knows how to encode counts
// as changed: making it to compare would cost as much as taking the other one over.
bool sameValue(const boost::json::value *mine, const PreferencesStore::OutsideText *mineOutside,
               const boost::json::value *theirs, const PreferencesStore::OutsideText *theirsOutside)
{
    if (!mine || !theirs)
        return !mine && !theirs;
    if (!mineOutside && !theirsOutside)
        return *mine == *theirs;
    if (mineOutside && theirsOutside && mineOutside->stored && theirsOutside->stored && !mineOutside->encode
        && !theirsOutside->encode)
        return mineOutside->stored->json() == theirsOutside->stored->json();
    return false;
}

} // namespace

// Takes over the keys another program changed, except those changed here since: their values are still
// to be written, over the other program's.
void PreferencesStore::adopt(Contents disk)
{
    QStringList changedKeys;
    const auto note = [&changedKeys](boost::json::string_view key) {
        const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
        if (name.startsWith(keyPrefix))
            changedKeys.append(name.mid(keyPrefix.size()));
    };
    const auto outsideOf = [](const QHash<QByteArray, OutsideText> &texts, const QByteArray &key) -> const OutsideText * {
        const auto it = texts.constFind(key);
        return it == texts.constEnd() ? nullptr : &*it;
    };
    Contents next;
    for (const auto &member : disk.document) {
        const QByteArray key(member.key().data(), qsizetype(member.key().size()));
        if (m_changed.contains(key))
            continue;
        const OutsideText *theirs = outsideOf(disk.outside, key);
        if (!sameValue(m_document.if_contains(member.key()), outsideOf(m_outside, key), &member.value(), theirs)) {
            note(member.key());
            next.document[member.key()] = member.value();
            if (theirs)
                next.outside.insert(key, *theirs);
        } else {
            // The same: this program's form is kept (a text it encodes itself, say).
            next.document[member.key()] = m_document.at(member.key());
            if (const OutsideText *mine = outsideOf(m_outside, key))
                next.outside.insert(key, *mine);
        }
    }
    for (const auto &member : m_document) {
        const QByteArray key(member.key().data(), qsizetype(member.key().size()));
        if (m_changed.contains(key)) {
            next.document[member.key()] = member.value();
            if (const OutsideText *mine = outsideOf(m_outside, key))
                next.outside.insert(key, *mine);
        } else if (!disk.document.contains(member.key())) {
            note(member.key());
        }
    }
    m_document = std::move(next.document);
    m_outside = std::move(next.outside);
    if (!changedKeys.isEmpty())
        Q_EMIT changedOnDisk(changedKeys);
}

void PreferencesStore::watchForOtherWriters()
{
    if (m_watching || !m_filePath)
        return;
    m_watching = true;
    // The folder, not the file: a rewrite renames a new file into place.
    auto *watcher = new QFileSystemWatcher(this);
    const QString folder = QFileInfo(*m_filePath).absolutePath();
    QDir().mkpath(folder);
    watcher->addPath(folder);
    m_refreshDelay.setSingleShot(true);
    m_refreshDelay.setInterval(150);
    connect(watcher, &QFileSystemWatcher::directoryChanged, &m_refreshDelay, qOverload<>(&QTimer::start));
    connect(&m_refreshDelay, &QTimer::timeout, this, [this] {
        DetachedTasks::instance().start(refresh(), QStringLiteral("refreshing the preferences"));
    });
}
