#include "platform/preferences_store.h"

#include "utils/local_file_exception.h"
#include "platform/preferences_document.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/json/serialize.hpp>

#include <cstdio>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct LoadResult {
    std::optional<boost::json::object> document;
    QString error;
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

LoadResult readDocument(const QString &path)
{
    removeStaleTemporaryFiles(path);
    QFile file(path);
    if (!file.exists())
        return {boost::json::object{}, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};
    const QByteArray bytes = file.readAll();
    QString error;
    std::optional<boost::json::object> document = PreferencesDocument::parse(bytes, &error);
    if (!document)
        return {std::nullopt, error};
    return {std::move(*document), {}};
}

// Writes a temporary file beside the target, flushes it to disk and renames it over the target, so a crash
// never leaves a truncated preferences file behind.
QString writeDocument(const QString &path, const QByteArray &bytes)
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
    if (file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#endif
    if (!file.commit())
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
        const std::string text = boost::json::serialize(m_document);
        const QByteArray bytes(text.data(), qsizetype(text.size()));
        const QString error = co_await QtConcurrent::run(writeDocument, *m_filePath, bytes);
        m_writing = false;
        m_savedGeneration = generation;
        m_lastWriteFailed = !error.isEmpty();
        if (m_lastWriteFailed)
            std::fprintf(stderr, "Error saving preferences to disk: %s\n", qPrintable(error));
        Q_EMIT writeFinished();
    }
}
