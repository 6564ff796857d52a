#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The display formatters of the sync screen. Pure functions; QML reaches them through the Formatters
// singleton.
class FileFormatters final {
public:
    // "DD.MM.YYYY, hh:mm Uhr" from the value's own fields; absent or invalid: "Noch nicht synchronisiert".
    static QString formatDateTime(const std::optional<QDateTime> &value);
    // Binary steps of 1024 up to "TB": 0 B, 1023 B, 1.50 KB, 10.0 KB, 2.00 GB.
    static QString formatFileSize(qint64 bytes);
};
