#pragma once

#include "platform/file_signature.h"
#include "platform/stored_text.h"
#include "utils/local_file_exception.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <string>

// The application's small persistent state: one JSON object in a file, each key stored behind the prefix
// "desktop.". Reads are served from memory; writes update memory at once and then rewrite the file
// atomically off the UI thread. Members the store does not own survive every rewrite.
//
// Several programs of one user share the file (the window, vellumix-cli, a second window that is about to
// hand over). Each rewrite takes a lock on a file beside it, reads what is on disk now when another program
// changed it since, and writes back only the keys this store changed over it: nobody's stale copy undoes
// another program's change. What the others changed is taken over, and changedOnDisk names those keys.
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

    // Hands a text's UTF-8 bytes to `put` piece by piece, on demand, on any thread and more than once: it
    // encodes its own copy of what it holds. The file writer takes the pieces as they come, so a large text
    // is never whole in memory.
    using TextPieces = std::function<void(QByteArrayView)>;
    using TextEncoder = std::function<void(const TextPieces &put)>;
    // From now on the key's text is the one `encode` gives, made when the file is next written (on a worker)
    // or the key is read; nothing is written now. For a caller that keeps the decoded form of the key's
    // stored text: the store drops its own copy of that text.
    void keepEncoded(const QString &key, TextEncoder encode);
    // Writes the texts their encoders give, in one rewrite of the file.
    QCoro::Task<> writeEncoded(QList<std::pair<QString, TextEncoder>> texts);

    QCoro::Task<> writeText(const QString &key, const QString &value);
    QCoro::Task<> writeFlag(const QString &key, bool value);
    QCoro::Task<> remove(const QString &key);
    // Several texts in one rewrite of the file; an absent one removes its key. Nothing is written when
    // every key already holds what it is given.
    QCoro::Task<> writeTexts(QList<std::pair<QString, std::optional<QString>>> values);
    // A key's stored value as it is kept, a text or a flag, to be moved elsewhere and back unchanged.
    std::optional<boost::json::value> readValue(const QString &key) const;
    // Several values of any kind in one rewrite of the file; an absent one removes its key. One rewrite
    // means another program, or this one after a kill, sees all of them changed or none.
    QCoro::Task<> writeValues(QList<std::pair<QString, std::optional<boost::json::value>>> values);
    // Rewrites the file when the last rewrite did not reach the disk: memory then holds values that a
    // caller writing the same text again would otherwise never bring there.
    QCoro::Task<> retryFailedWrite();
    bool lastWriteFailed() const { return m_lastFailure.has_value(); }
    // Every write above fails with this when the file could not be rewritten (a full disk, a read-only
    // file or folder): the new values stay in memory, and the file keeps the old ones whole.
    const std::optional<LocalFileException> &lastWriteFailure() const { return m_lastFailure; }

    // Takes over what other programs wrote to the file since this store last read or wrote it; a stat
    // when nobody did. Keys changed here and not yet written keep this store's values.
    QCoro::Task<> refresh();
    // From now on refreshes by itself shortly after the file changes on disk.
    void watchForOtherWriters();

    const std::optional<QString> &filePath() const { return m_filePath; }

    static constexpr QStringView keyPrefix = u"desktop.";

Q_SIGNALS:
    void loadFinished();
    void writeFinished();
    // A turn with the file ended, a rewrite or a refresh: the next may start.
    void exchangeFinished();
    // Keys (without the prefix) whose values another program changed, now taken over here.
    void changedOnDisk(const QStringList &keys);

private:
public:
    // A text kept outside the document: in the JSON form it was read in, or encoded when asked for.
    struct OutsideText {
        std::optional<StoredText> stored;
        TextEncoder encode;
    };

    // The document and its outside texts as one program holds them.
    struct Contents {
        boost::json::object document;
        QHash<QByteArray, OutsideText> outside;
    };

private:
    QCoro::Task<> persist();
    // One turn with the file under its lock: reads it when another program changed it, and with `write`
    // rewrites it with this store's changes.
    QCoro::Task<> exchange(bool write);
    void adopt(Contents disk);
    std::optional<StoredText> outside(const std::string &key) const;
    void setOutside(const std::string &key, OutsideText text);
    void forgetOutside(const std::string &key);
    void markChanged(const std::string &key);

    std::optional<QString> m_filePath;
    boost::json::object m_document;
    // Large texts: the ones of the loaded file until they are read or replaced, and the ones a caller
    // keeps encoded. Their members in the document hold null, which keeps their places.
    QHash<QByteArray, OutsideText> m_outside;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_busy = false;
    quint64 m_generation = 0;
    quint64 m_savedGeneration = 0;
    std::optional<LocalFileException> m_lastFailure;
    // Keys (with the prefix) changed here since the rewrite under way, or the last one, started.
    QSet<QByteArray> m_changed;
    // The file as this store last read or wrote it.
    std::optional<FileSignature> m_signature;
    QTimer m_refreshDelay;
    bool m_watching = false;
};
