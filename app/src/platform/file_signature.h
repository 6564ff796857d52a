#pragma once

#include <QString>

#include <compare>
#include <optional>

// What tells one version of a file from the next without reading it: its identity on disk (a file
// replaced by a rename is another file), its size and its time of last change. Two signatures that are
// equal mean nobody replaced or rewrote the file in between.
struct FileSignature {
    quint64 device = 0;
    quint64 file = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    friend bool operator==(const FileSignature &, const FileSignature &) = default;

    // Absent when there is no file at `path`.
    static std::optional<FileSignature> of(const QString &path);
};
