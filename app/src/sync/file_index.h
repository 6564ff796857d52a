#pragma once

#include "models/vellumix_file.h"
#include "platform/preferences_store.h"
#include "sync/file_index_codec.h"
#include "utils/ordered_text_map.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The index of known files as the preferences keep it: the entries (sorted by cloud path), the change key
// and the content hash of each local file, and, while changes from the cloud are taken over, what the
// listing last showed of each cloud copy. The only code that knows the keys these are stored under.
//
// Decoded once, on a worker, when first needed; written back only where it changed. The preferences
// store must be open before anything here reads them.
class FileIndex final {
    Q_DISABLE_COPY_MOVE(FileIndex)
public:
    static inline const QString filesKey = QStringLiteral("vellumix_desktop_files_v1");
    static inline const QString localStateKey = QStringLiteral("vellumix_desktop_local_state_v1");
    static inline const QString localHashStateKey = QStringLiteral("vellumix_desktop_local_hash_state_v1");
    static inline const QString cloudStateKey = QStringLiteral("vellumix_desktop_cloud_state_v1");

    explicit FileIndex(PreferencesStore &preferences);

    // Whether one of `keys` (changed by another program) is one of the index's.
    static bool holdsAnyOf(const QStringList &keys);

    // Starts decoding on a worker once `opening` has ended (which opens the preferences); the next
    // `decode` waits for that instead of starting its own. A failure is left for that `decode` to meet.
    void prepare(QCoro::Task<> opening);
    bool isPreparing() const { return m_preparing.has_value(); }
    bool isDecoded() const { return m_isDecoded; }
    QCoro::Task<> decode();
    // Drops what was decoded: the stored index changed under it, or now belongs to another account.
    void forget();
    // Writes what changed since the last save, in one rewrite of the preferences file.
    QCoro::Task<> save();

    const QList<VellumixFile> &files() const;
    const OrderedTextMap &localState() const;
    const OrderedTextMap &localHashState() const;
    const OrderedTextMap &cloudState() const;

    // Replaces the entry with the same cloud path in place, or adds it; the index stays sorted by cloud path.
    void upsert(VellumixFile entry);
    // A file as a run left it: its entry and change key, and its hash (`hash`, else dropped with `dropHash`).
    // A file that changed while it was sent keeps neither key nor hash, so that the next run sends it again.
    void record(VellumixFile entry, const QString &changeKey, const std::optional<QString> &hash, bool dropHash,
                bool changedWhileSent);
    void setCloudRecord(const QString &path, const QString &record);
    // Forgets entries, change keys, hashes and cloud records of paths outside `keptPaths`.
    void retainOnly(const QSet<QString> &keptPaths);

private:
    QCoro::Task<> decodeStored();
    QCoro::Task<> decodeAfter(QCoro::Task<> opening);
    void ensureDecoded() const;
    void adopt(FileIndexCodec::Decoded decoded);
    void ensurePathIndex() const;
    PreferencesStore::TextEncoder filesEncoder() const;
    static PreferencesStore::TextEncoder mapEncoder(const OrderedTextMap &map);

    PreferencesStore &m_preferences;
    mutable QList<VellumixFile> m_files;
    // Upserts append; the list is sorted when it is next read, which orders it as sorting after every
    // insertion would, without re-sorting tens of thousands of entries per file.
    mutable bool m_needsSort = false;
    mutable QHash<QString, qsizetype> m_pathIndex;
    mutable bool m_pathIndexValid = false;
    // What changed since the last save; only those collections are serialised again.
    mutable bool m_filesDirty = false;
    bool m_localStateDirty = false;
    bool m_localHashStateDirty = false;
    bool m_cloudStateDirty = false;
    OrderedTextMap m_localState;
    OrderedTextMap m_localHashState;
    OrderedTextMap m_cloudState;
    bool m_isDecoded = false;
    std::optional<QCoro::Task<>> m_preparing;
    // Counts the times the decoded index was dropped: a decoding started before is stale.
    quint64 m_generation = 0;
};
