#include "utils/ordered_text_map.h"

std::optional<QString> OrderedTextMap::value(const QString &key) const
{
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd())
        return std::nullopt;
    return m_entries[*it]->second;
}

void OrderedTextMap::insert(const QString &key, const QString &value)
{
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        m_entries[*it]->second = value;
        return;
    }
    m_index.insert(key, m_entries.size());
    m_entries.append(std::make_pair(key, value));
}

void OrderedTextMap::remove(const QString &key)
{
    const auto it = m_index.find(key);
    if (it == m_index.end())
        return;
    m_entries[*it].reset();
    m_index.erase(it);
    // Holes are cheap to skip but should not pile up.
    if (m_entries.size() > 2 * m_index.size() + 16)
        compact();
}

void OrderedTextMap::retainOnly(const QSet<QString> &keys)
{
    for (auto &entry : m_entries)
        if (entry && !keys.contains(entry->first))
            entry.reset();
    compact();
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
