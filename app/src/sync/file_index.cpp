#include "sync/file_index.h"

#include "utils/off_thread.h"

#include <algorithm>

FileIndex::FileIndex(PreferencesStore &preferences) : m_preferences(preferences) {}

bool FileIndex::holdsAnyOf(const QStringList &keys)
{
    return keys.contains(filesKey) || keys.contains(localStateKey) || keys.contains(localHashStateKey)
        || keys.contains(cloudStateKey);
}

void FileIndex::prepare(QCoro::Task<> opening)
{
    if (m_isDecoded || m_preparing)
        return;
    m_preparing.emplace(decodeAfter(std::move(opening)));
}

QCoro::Task<> FileIndex::decodeAfter(QCoro::Task<> opening)
{
    try {
        co_await std::move(opening);
        co_await decodeStored();
    } catch (...) {
        // The run that needs the index meets the same failure when it decodes, and reports it.
    }
}

QCoro::Task<> FileIndex::decode()
{
    if (m_preparing) {
        QCoro::Task<> preparing = std::move(*m_preparing);
        m_preparing.reset();
        co_await std::move(preparing);
    }
    co_await decodeStored();
}

void FileIndex::forget()
{
    ++m_generation;
    m_isDecoded = false;
    m_files = {};
    m_localState = {};
    m_localHashState = {};
    m_cloudState = {};
    m_pathIndex = {};
    m_pathIndexValid = false;
    m_needsSort = false;
    m_filesDirty = m_localStateDirty = m_localHashStateDirty = m_cloudStateDirty = false;
}

const OrderedTextMap &FileIndex::localState() const
{
    ensureDecoded();
    return m_localState;
}

const OrderedTextMap &FileIndex::localHashState() const
{
    ensureDecoded();
    return m_localHashState;
}

const OrderedTextMap &FileIndex::cloudState() const
{
    ensureDecoded();
    return m_cloudState;
}

void FileIndex::record(VellumixFile entry, const QString &changeKey, const std::optional<QString> &hash,
                       bool dropHash, bool changedWhileSent)
{
    const QString path = entry.relativePath;
    upsert(std::move(entry));
    if (changedWhileSent) {
        m_localStateDirty |= m_localState.remove(path);
        m_localHashStateDirty |= m_localHashState.remove(path);
    } else {
        m_localStateDirty |= m_localState.insert(path, changeKey);
        if (hash)
            m_localHashStateDirty |= m_localHashState.insert(path, *hash);
        else if (dropHash)
            m_localHashStateDirty |= m_localHashState.remove(path);
    }
}

void FileIndex::setCloudRecord(const QString &path, const QString &record)
{
    m_cloudStateDirty |= m_cloudState.insert(path, record);
}

QCoro::Task<> FileIndex::decodeStored()
{
    while (!m_isDecoded) {
        // The stored texts are decoded on the worker too: at a hundred thousand files they are tens of MB.
        const quint64 generation = m_generation;
        const auto files = m_preferences.readStoredText(filesKey);
        const auto localState = m_preferences.readStoredText(localStateKey);
        const auto localHashState = m_preferences.readStoredText(localHashStateKey);
        const auto cloudState = m_preferences.readStoredText(cloudStateKey);
        const auto job = [files, localState, localHashState, cloudState] {
            return FileIndexCodec::decode(files, localState, localHashState, cloudState);
        };
        FileIndexCodec::Decoded decoded = co_await runOffThread(job);
        // Stale when another program's run saved meanwhile: decoded again.
        if (!m_isDecoded && generation == m_generation)
            adopt(std::move(decoded));
    }
}

void FileIndex::ensureDecoded() const
{
    if (m_isDecoded || !m_preferences.isLoaded())
        return;
    const_cast<FileIndex *>(this)->adopt(FileIndexCodec::decode(
        m_preferences.readStoredText(filesKey), m_preferences.readStoredText(localStateKey),
        m_preferences.readStoredText(localHashStateKey), m_preferences.readStoredText(cloudStateKey)));
}

void FileIndex::adopt(FileIndexCodec::Decoded decoded)
{
    // What decoded stays as it is stored until it changes: a run that changed nothing writes nothing. A
    // text that is absent, of another kind or damaged is written by the next save.
    m_filesDirty = decoded.damaged || !decoded.files;
    m_localStateDirty = decoded.damaged || !decoded.localState;
    m_localHashStateDirty = decoded.damaged || !decoded.localHashState;
    if (decoded.files)
        m_files = std::move(*decoded.files);
    if (decoded.localState)
        m_localState = std::move(*decoded.localState);
    if (decoded.localHashState)
        m_localHashState = std::move(*decoded.localHashState);
    // Kept only while cloud changes are taken over: its absence is the usual case and needs no writing.
    m_cloudStateDirty = false;
    if (decoded.cloudState)
        m_cloudState = std::move(*decoded.cloudState);
    m_needsSort = false;
    m_pathIndexValid = false;
    m_isDecoded = true;
    // The stored texts that decoded are made from these collections whenever the preferences are written
    // from now on: the preferences store drops its copy of them instead of holding it beside them.
    if (!m_filesDirty)
        m_preferences.keepEncoded(filesKey, filesEncoder());
    if (!m_localStateDirty)
        m_preferences.keepEncoded(localStateKey, mapEncoder(m_localState));
    if (!m_localHashStateDirty)
        m_preferences.keepEncoded(localHashStateKey, mapEncoder(m_localHashState));
    if (decoded.cloudState)
        m_preferences.keepEncoded(cloudStateKey, mapEncoder(m_cloudState));
}

// An encoder of the index as it is now: it keeps its own copy, which shares the entries until they change.
PreferencesStore::TextEncoder FileIndex::filesEncoder() const
{
    return [entries = files()](const PreferencesStore::TextPieces &put) { FileIndexCodec::encodeFiles(entries, put); };
}

PreferencesStore::TextEncoder FileIndex::mapEncoder(const OrderedTextMap &map)
{
    return [map](const PreferencesStore::TextPieces &put) { FileIndexCodec::encodeMap(map, put); };
}

QCoro::Task<> FileIndex::save()
{
    co_await m_preferences.open();
    co_await decode();
    // Only what changed since the last save is written, in one rewrite of the preferences file; the texts
    // are encoded by the worker that writes it. A run that changed nothing writes nothing.
    QList<std::pair<QString, PreferencesStore::TextEncoder>> texts;
    if (m_filesDirty)
        texts.append({filesKey, filesEncoder()});
    if (m_localStateDirty)
        texts.append({localStateKey, mapEncoder(m_localState)});
    if (m_localHashStateDirty)
        texts.append({localHashStateKey, mapEncoder(m_localHashState)});
    if (m_cloudStateDirty)
        texts.append({cloudStateKey, mapEncoder(m_cloudState)});
    m_filesDirty = m_localStateDirty = m_localHashStateDirty = m_cloudStateDirty = false;
    if (!texts.isEmpty())
        co_await m_preferences.writeEncoded(std::move(texts));
    co_await m_preferences.retryFailedWrite();
}

const QList<VellumixFile> &FileIndex::files() const
{
    ensureDecoded();
    if (m_needsSort) {
        if (!std::is_sorted(m_files.cbegin(), m_files.cend(), VellumixFile::pathLess)) {
            std::stable_sort(m_files.begin(), m_files.end(), VellumixFile::pathLess);
            m_pathIndexValid = false;
            m_filesDirty = true;
        }
        m_needsSort = false;
    }
    return m_files;
}

void FileIndex::ensurePathIndex() const
{
    if (m_pathIndexValid)
        return;
    m_pathIndex.clear();
    // Read only: the saved copy of the index shares these entries.
    const QList<VellumixFile> &files = m_files;
    m_pathIndex.reserve(files.size());
    // From the back: a later insert of the same path replaces the value, so the first position stays.
    for (qsizetype i = files.size() - 1; i >= 0; --i)
        m_pathIndex.insert(files[i].relativePath, i);
    m_pathIndexValid = true;
}

void FileIndex::upsert(VellumixFile entry)
{
    ensureDecoded();
    // The path index always points at the first entry with a path, in the current (maybe unsorted) order.
    // Sorting later keeps the relative order of equal paths, so "first" means the same either way.
    ensurePathIndex();
    const auto it = m_pathIndex.constFind(entry.relativePath);
    if (it != m_pathIndex.constEnd()) {
        // Looked at without writing: the saved copy of the index shares these entries until one changes.
        const VellumixFile &current = std::as_const(m_files)[*it];
        if (current == entry) {
            // The texts stay shared with the maps. The times are the same instants; one kept in another form
            // than the run's is taken over, since times in UTC compare with the next run's without a
            // time-zone lookup, local ones do not.
            const auto sameForm = [](const std::optional<QDateTime> &a, const std::optional<QDateTime> &b) {
                return !a || !b || a->timeSpec() == b->timeSpec();
            };
            if (!sameForm(current.modifiedAt, entry.modifiedAt) || !sameForm(current.cloudUpdatedAt, entry.cloudUpdatedAt)) {
                VellumixFile &kept = m_files[*it];
                kept.modifiedAt = entry.modifiedAt;
                kept.cloudUpdatedAt = entry.cloudUpdatedAt;
            }
        } else {
            m_files[*it] = std::move(entry);
            m_filesDirty = true;
        }
    } else {
        m_pathIndex.insert(entry.relativePath, m_files.size());
        m_files.append(std::move(entry));
        m_filesDirty = true;
    }
    m_needsSort = true;
}

void FileIndex::retainOnly(const QSet<QString> &keptPaths)
{
    ensureDecoded();
    const auto outside = [&keptPaths](const VellumixFile &entry) { return !keptPaths.contains(entry.relativePath); };
    // Looked at first: removing nothing must not unshare the entries from the saved copy of the index.
    if (std::any_of(m_files.cbegin(), m_files.cend(), outside)) {
        m_files.removeIf(outside);
        m_pathIndexValid = false;
        m_filesDirty = true;
    }
    m_localStateDirty |= m_localState.retainOnly(keptPaths);
    m_localHashStateDirty |= m_localHashState.retainOnly(keptPaths);
    m_cloudStateDirty |= m_cloudState.retainOnly(keptPaths);
}

