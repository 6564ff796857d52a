#include "platform/preferences_store.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>

#include <cstdio>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

struct LoadResult {
    std::optional<boost::json::object> document;
    QString error;
};

LoadResult readDocument(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {boost::json::object{}, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty())
        return {boost::json::object{}, {}};
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(std::string_view(bytes.constData(), bytes.size()), ec);
    if (ec)
        return {std::nullopt, QString::fromStdString(ec.message())};
    if (!value.is_object())
        return {boost::json::object{}, {}};
    return {std::move(value.as_object()), {}};
}

// Writes a temporary file beside the target, flushes it to disk and renames it over the target, so a crash
// never leaves a truncated preferences file behind.
QString writeDocument(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create folder %1").arg(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#endif
    if (!file.commit())
        return file.errorString();
    return {};
}

// Straight into the bytes that go to disk: a large document is not held twice.
QByteArray serializeDocument(const boost::json::object &document)
{
    boost::json::serializer serializer;
    serializer.reset(&document);
    QByteArray bytes;
    while (!serializer.done()) {
        const qsizetype used = bytes.size();
        bytes.resize(used + qMax<qsizetype>(64 << 10, used / 2));
        const std::string_view written = serializer.read(bytes.data() + used, size_t(bytes.size() - used));
        bytes.resize(used + qsizetype(written.size()));
    }
    return bytes;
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
            throw std::runtime_error(QStringLiteral("Preferences could not be read: %1").arg(result.error).toStdString());
        }
        m_document = std::move(*result.document);
        m_loaded = true;
        Q_EMIT loadFinished();
    }
    co_return this;
}

std::optional<QString> PreferencesStore::readText(const QString &key) const
{
    const auto *value = m_document.if_contains(prefixed(key));
    if (!value || !value->is_string())
        return std::nullopt;
    const auto &text = value->get_string();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<QByteArray> PreferencesStore::readUtf8(const QString &key) const
{
    const auto *value = m_document.if_contains(prefixed(key));
    if (!value || !value->is_string())
        return std::nullopt;
    const auto &text = value->get_string();
    return QByteArray(text.data(), qsizetype(text.size()));
}

bool PreferencesStore::holdsUtf8(const QString &key, QByteArrayView utf8) const
{
    const auto *value = m_document.if_contains(prefixed(key));
    if (!value || !value->is_string())
        return false;
    const auto &text = value->get_string();
    return QByteArrayView(text.data(), qsizetype(text.size())) == utf8;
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
    m_document[prefixed(key)] = boost::json::string(value.toStdString());
    co_await persist();
}

QCoro::Task<> PreferencesStore::writeUtf8(const QString &key, QByteArray value)
{
    m_document[prefixed(key)] = boost::json::string(std::string_view(value.constData(), size_t(value.size())));
    value = QByteArray(); // the document holds the only copy while the file is written
    co_await persist();
}

QCoro::Task<> PreferencesStore::writeFlag(const QString &key, bool value)
{
    m_document[prefixed(key)] = value;
    co_await persist();
}

QCoro::Task<> PreferencesStore::remove(const QString &key)
{
    m_document.stable_erase(prefixed(key));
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
        const QByteArray bytes = serializeDocument(m_document);
        const QString error = co_await QtConcurrent::run(writeDocument, *m_filePath, bytes);
        m_writing = false;
        m_savedGeneration = generation;
        if (!error.isEmpty())
            std::fprintf(stderr, "Error saving preferences to disk: %s\n", qPrintable(error));
        Q_EMIT writeFinished();
    }
}
