#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

// One text value of the preferences file, as UTF-8. A large one stays in its JSON form (quoted and
// escaped, within the bytes of the loaded file, which it shares) until it is read: the file is not held
// twice, and reading can happen on a worker, since a copy of this is safe to use on any thread. The JSON
// form is checked as it is read: one that is no valid JSON string reads as no text at all.
class StoredText final {
public:
    // A text given as its UTF-8 bytes.
    static StoredText fromUtf8(QByteArray utf8);
    // The JSON string `length` bytes long at `offset` in `source`; see isJsonString.
    static StoredText fromJson(QByteArray source, qsizetype offset, qsizetype length);

    // Whether `json` is exactly one valid JSON string (and nothing else but white space).
    static bool isJsonString(QByteArrayView json);

    // Absent when the JSON form is not a valid JSON string.
    std::optional<QByteArray> utf8() const;
    bool isEmpty() const;
    // Hands the text to `take` in pieces as it decodes, without a copy of the whole; stops early when
    // `take` answers false or the JSON form turns out invalid. Gives whether the whole text was taken.
    bool readPieces(const std::function<bool(QByteArrayView)> &take) const;
    // Compared without decoding into a copy; a text that reads as none equals nothing.
    bool equalsUtf8(QByteArrayView utf8) const;
    // The JSON form, for a writer that puts it down unchanged; empty for a text given as bytes.
    QByteArrayView json() const;
    bool isJson() const { return m_isJson; }

private:
    QByteArray m_bytes;
    qsizetype m_offset = 0;
    qsizetype m_length = 0;
    bool m_isJson = false;
};
