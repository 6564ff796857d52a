#include "utils/ordered_text_map.h"

#include <algorithm>

namespace {

// The same characters because the same data: decided without reading them.
bool sameData(const QString &a, const QString &b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}

} // namespace

// A run reads and writes the keys in the order it wrote them the time before. The entry after the last one
// found is tried first: a key that shares its text with that entry's is found without hashing, and without
// the look into a large table that is rarely in the cache.
std::optional<qsizetype> OrderedTextMap::find(const QString &key) const
{
    if (m_next < m_entries.size()) {
        const auto &entry = m_entries[m_next];
        if (entry && sameData(entry->first, key))
            return m_next++;
    }
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd())
        return std::nullopt;
    m_next = *it + 1;
    return *it;
}

std::optional<QString> OrderedTextMap::value(const QString &key) const
{
    const std::optional<qsizetype> at = find(key);
    if (!at)
        return std::nullopt;
    return m_entries[*at]->second;
}

bool OrderedTextMap::insert(const QString &key, const QString &value)
{
    if (const std::optional<qsizetype> at = find(key)) {
        // Looked at without writing: a copy of the map that shares its entries keeps sharing them.
        const QString &current = std::as_const(m_entries)[*at]->second;
        if (sameData(current, value) || current == value)
            return false;
        m_entries[*at]->second = value;
        return true;
    }
    m_index.insert(key, m_entries.size());
    m_entries.append(std::make_pair(key, value));
    return true;
}

bool OrderedTextMap::remove(const QString &key)
{
    const auto it = m_index.find(key);
    if (it == m_index.end())
        return false;
    m_entries[*it].reset();
    m_index.erase(it);
    // Holes are cheap to skip but should not pile up.
    if (m_entries.size() > 2 * m_index.size() + 16)
        compact();
    return true;
}

bool OrderedTextMap::retainOnly(const QSet<QString> &keys)
{
    const bool removing = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                      [&keys](const auto &entry) { return entry && !keys.contains(entry->first); });
    if (!removing && m_entries.size() == m_index.size())
        return false;
    for (auto &entry : m_entries)
        if (entry && !keys.contains(entry->first))
            entry.reset();
    compact();
    return removing;
}

void OrderedTextMap::clear()
{
    m_entries.clear();
    m_index.clear();
}

QList<std::pair<QString, QString>> OrderedTextMap::entries() const
{
    QList<std::pair<QString, QString>> live;
    live.reserve(m_index.size());
    for (const auto &entry : m_entries)
        if (entry)
            live.append(*entry);
    return live;
}

void OrderedTextMap::compact()
{
    QList<std::optional<std::pair<QString, QString>>> kept;
    kept.reserve(m_index.size());
    m_index.clear();
    for (auto &entry : m_entries) {
        if (!entry)
            continue;
        m_index.insert(entry->first, kept.size());
        kept.append(std::move(entry));
    }
    m_entries = std::move(kept);
}
