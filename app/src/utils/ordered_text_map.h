#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

// A map from text to text that remembers insertion order: replacing a value keeps the key's place, and
// the stored JSON object lists members in that order.
class OrderedTextMap final {
public:
    std::optional<QString> value(const QString &key) const;
    bool contains(const QString &key) const { return m_index.contains(key); }
    void insert(const QString &key, const QString &value);
    void remove(const QString &key);
    // Removes every key outside `keys`, keeping the order of the rest.
    void retainOnly(const QSet<QString> &keys);
    void clear();

    qsizetype size() const { return m_index.size(); }
    bool isEmpty() const { return m_index.isEmpty(); }
    // The live entries in insertion order.
    QList<std::pair<QString, QString>> entries() const;

private:
    void compact();

    QList<std::optional<std::pair<QString, QString>>> m_entries;
    QHash<QString, qsizetype> m_index;
};
