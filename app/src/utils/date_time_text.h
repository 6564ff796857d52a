#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

class LocalTimeConverter;

// The ISO 8601 text form of date-times in stored and transmitted JSON. A value keeps whether it is local
// time or UTC: UTC values are written with a final "Z", local ones without a zone designator.
namespace DateTimeText {

// Whether the value is a UTC instant rather than local (or other zone) time.
bool isUtc(const QDateTime &value);

// "2024-03-05T14:07:09.120" for local time, "2024-03-05T13:07:09.120Z" for UTC.
QString format(const QDateTime &value);

// Accepts a date ("2024-03-05") or a date-time in extended or basic form, "T" or a space between date
// and time, optional minutes, seconds and fraction, and an optional zone designator ("Z" or a numeric
// offset). With a designator the result is the UTC instant, without one local time. A fraction finer than
// a millisecond is cut downwards. Absent when the text is no such date-time.
std::optional<QDateTime> parse(QStringView text);
// The same, with local times given as the same instants in UTC, through `localTimes`: for many values at
// once.
std::optional<QDateTime> parse(QStringView text, LocalTimeConverter &localTimes);

// Milliseconds since 1970-01-01T00:00:00Z, rounded towards minus infinity.
qint64 millisSinceEpoch(const QDateTime &value);

} // namespace DateTimeText
