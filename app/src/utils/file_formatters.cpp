/*
 * Builds the German date text and the size text by hand, without the system's locale, so they look
 * the same on every desktop.
 */
#include "utils/file_formatters.h"

#include <array>

QString FileFormatters::formatDateTime(const std::optional<QDateTime> &value)
{
    if (!value || !value->isValid())
        return QStringLiteral("Noch nicht synchronisiert");
    const QDate date = value->date();
    const QTime time = value->time();
    const auto twoDigits = [](int number) { return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1.%2.%3, %4:%5 Uhr")
        .arg(twoDigits(date.day()), twoDigits(date.month()), QString::number(date.year()), twoDigits(time.hour()),
             twoDigits(time.minute()));
}

QString FileFormatters::formatFileSize(qint64 bytes)
{
    static constexpr std::array<const char *, 5> units{"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    size_t unit = 0;
    // The unit check keeps the index inside the array: 1024 TB stays "1024.0 TB".
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    // Fewer decimals as the number grows: 5 MB prints as "5.00 MB", 250 MB as "250.0 MB".
    const int decimals = unit == 0 ? 0 : (value >= 10 ? 1 : 2);
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}
