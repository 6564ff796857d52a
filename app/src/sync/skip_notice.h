#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What a run skipped, each entry named by one finished German sentence, and the one message that tells the
// user of them. The message names only the first few entries and counts the rest, so that a run that skips
// tens of thousands of entries still shows a message a person can read, and building it costs as little as
// adding the entries.
class SkipNotice final {
public:
    enum class Side { Cloud, Local };

    static constexpr qsizetype namedAtMost = 10;

    // A sentence already added (two listing entries with one path, say) is not added again; an empty one is
    // not added at all.
    void add(Side side, const QString &sentence);

    bool isEmpty() const { return m_sentences.isEmpty(); }
    // Every sentence, in the order added.
    const QStringList &sentences() const { return m_sentences; }
    // Absent when nothing was skipped; the sentence alone for one entry.
    std::optional<QString> message() const;

private:
    QStringList m_sentences;
    QSet<QString> m_seen;
    qsizetype m_cloud = 0;
    qsizetype m_local = 0;
};
