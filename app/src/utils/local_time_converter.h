#pragma once

#include <QDateTime>
#include <QHash>

// Turns local times into the same instants in UTC, as QDateTime::toUTC does, for many values at once
// (the stored index keeps its times as local time). Each conversion needs the zone's offset, and asking
// the system for it costs about as much as everything else of decoding an entry; the offset is the same
// all day except on days when it changes. So the offset of each day met is asked for once and kept;
// a day on which it changes is left to Qt value by value. One converter per batch of values: a change of
// the system's zone between batches is then seen.
class LocalTimeConverter final {
public:
    QDateTime toUtc(const QDateTime &value);
    // The local wall-clock time `date` `time`, as an instant in UTC.
    QDateTime fromWallClock(QDate date, QTime time);

private:
    // Local minus UTC milliseconds for each day (days since 1970-01-01, local) with a single offset.
    QHash<qint64, qint64> m_dayOffsets;
    QHash<qint64, bool> m_changingDays;
};
