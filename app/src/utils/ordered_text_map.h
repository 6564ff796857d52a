#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

// A map from text to text that remembers insertion order: replacing a value keeps the key's place, and
// the stored JSON object lists members in that order. A look-up remembers where it found its key, so one
// map is not read from two threads at once (copies are independent).
class OrderedTextMap final {
public:
    std::optional<QString> value(const QString &key) const;
    bool contains(const QString &key) const { return m_index.contains(key); }
    // Each gives whether the map changed.
    bool insert(const QString &key, const QString &value);
    bool remove(const QString &key);
    // Removes every key outside `keys`, keeping the order of the rest.
    bool retainOnly(const QSet<QString> &keys);
    void clear();

    qsizetype size() const { return m_index.size(); }
    bool isEmpty() const { return m_index.isEmpty(); }
    // The live entries in insertion order.
    QList<std::pair<QString, QString>> entries() const;
    // Calls `visit(key, value)` for each live entry in insertion order, without copying the map.
    template <typename Visit>
    void forEach(Visit &&visit) const
    {
        for (const auto &entry : m_entries)
            if (entry)
                visit(entry->first, entry->second);
    }

private:
    std::optional<qsizetype> find(const QString &key) const;
    void compact();

    QList<std::optional<std::pair<QString, QString>>> m_entries;
    QHash<QString, qsizetype> m_index;
    // Where the next look-up is tried first; only a guess, never relied on.
    mutable qsizetype m_next = 0;
};
