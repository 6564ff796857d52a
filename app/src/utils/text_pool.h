#pragma once

#include <QSet>
#include <QString>

// Hands out one shared copy of texts that many entries repeat (MIME types, say), so a large collection
// holds each of them once.
class TextPool final {
public:
    QString shared(const QString &text)
    {
        const auto it = m_texts.constFind(text);
        if (it != m_texts.constEnd())
            return *it;
        m_texts.insert(text);
        return text;
    }

private:
    QSet<QString> m_texts;
};
