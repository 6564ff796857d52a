#pragma once

#include "platform/stored_text.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <boost/json/object.hpp>

#include <optional>
#include <string>

// The application's small persistent state: one JSON object in a file, each key stored behind the prefix
// "desktop.". Reads are served from memory; writes update memory at once and then rewrite the file
// atomically off the UI thread. Members the store does not own survive every rewrite.
class PreferencesStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreferencesStore)
public:
    // `filePath` absent: nowhere to write (reads start empty, writes stay in memory).
    explicit PreferencesStore(std::optional<QString> filePath, QObject *parent = nullptr);

    // Loads the file on the first call; concurrent calls share the pending load; a failed load throws and
    // the next call tries again.
    QCoro::Task<PreferencesStore *> open();
    bool isLoaded() const { return m_loaded; }

    std::optional<QString> readText(const QString &key) const;
    std::optional<bool> readFlag(const QString &key) const;
    // The same text as readText, as the UTF-8 bytes it is kept in: no conversion for large values.
    std::optional<QByteArray> readUtf8(const QString &key) const;
    // Whether the key holds exactly this text, compared without a copy.
    bool holdsUtf8(const QString &key, QByteArrayView utf8) const;
    // The same text again, to be decoded where the caller likes: a large one on a worker.
    std::optional<StoredText> readStoredText(const QString &key) const;

    QCoro::Task<> writeText(const QString &key, const QString &value);
    QCoro::Task<> writeFlag(const QString &key, bool value);
    // Writes a text given as UTF-8 bytes.
    QCoro::Task<> writeUtf8(const QString &key, QByteArray value);
    QCoro::Task<> remove(const QString &key);
    // Rewrites the file when the last rewrite did not reach the disk: memory then holds values that a
    // caller writing the same text again would otherwise never bring there.
    QCoro::Task<> retryFailedWrite();
    bool lastWriteFailed() const { return m_lastWriteFailed; }

    const std::optional<QString> &filePath() const { return m_filePath; }

    static constexpr QStringView keyPrefix = u"desktop.";

Q_SIGNALS:
    void loadFinished();
    void writeFinished();

private:
    QCoro::Task<> persist();
    const StoredText *deferred(const std::string &key) const;
    void dropInvalidDeferred();
    void forgetDeferred(const std::string &key);

    std::optional<QString> m_filePath;
    boost::json::object m_document;
    // Large texts of the loaded file, kept in their JSON form: decoded by each reader, written back as they
    // are. Their members in the document hold null, which keeps their places.
    QHash<QByteArray, StoredText> m_deferred;
    bool m_deferredChecked = false;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_writing = false;
    quint64 m_generation = 0;
    quint64 m_savedGeneration = 0;
    bool m_lastWriteFailed = false;
};
