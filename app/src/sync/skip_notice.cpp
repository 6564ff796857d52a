/*
 * Collects skip sentences, each distinct one once and in order, and builds one German message from
 * them: none when empty, the bare sentence for one, else a count and the first few sentences.
 */
#include "sync/skip_notice.h"

#include <QLocale>

namespace {

QString count(qsizetype n)
{
    // Grouped as Germans write numbers: 49.990.
    return QLocale(QLocale::German, QLocale::Germany).toString(qint64(n));
}

} // namespace

void SkipNotice::add(Side side, const QString &sentence)
{
    if (sentence.isEmpty() || m_seen.contains(sentence))
        return;
    m_seen.insert(sentence);
    m_sentences.append(sentence);
    (side == Side::Cloud ? m_cloud : m_local) += 1;
}

std::optional<QString> SkipNotice::message() const
{
    const qsizetype total = m_sentences.size();
    if (total == 0)
        return std::nullopt;
    if (total == 1)
        return m_sentences.front();
    QString text;
    // A count of zero on one side lets the message name the other; a mixture gets the neutral
    // wording.
    if (m_local == 0)
        text = QStringLiteral("%1 Cloud-Dateien wurden übersprungen.").arg(count(total));
    else if (m_cloud == 0)
        text = QStringLiteral("%1 lokale Einträge wurden übersprungen.").arg(count(total));
    else
        text = QStringLiteral("%1 Einträge wurden übersprungen.").arg(count(total));
    const qsizetype named = std::min(total, namedAtMost);
    for (qsizetype i = 0; i < named; ++i)
        text += u' ' + m_sentences[i];
    // With 12 sentences, 10 are named and the tail counts 2.
    if (total > named)
        text += QStringLiteral(" … und %1 weitere.").arg(count(total - named));
    return text;
}
