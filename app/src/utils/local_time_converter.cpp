#include "utils/local_time_converter.h"

namespace {

constexpr qint64 msecsPerDay = 24LL * 60 * 60 * 1000;
constexpr qint64 epochJulianDay = 2440588; // 1970-01-01

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// The offset (local minus UTC) the system gives for a local wall-clock time, by Qt's own conversion.
qint64 offsetAt(qint64 wallClock)
{
    const qint64 day = floorDiv(wallClock, msecsPerDay);
    const QDateTime local(QDate::fromJulianDay(day + epochJulianDay),
                          QTime::fromMSecsSinceStartOfDay(int(wallClock - day * msecsPerDay)), Qt::LocalTime);
    return wallClock - local.toMSecsSinceEpoch();
}

} // namespace

QDateTime LocalTimeConverter::toUtc(const QDateTime &value)
{
    if (value.timeSpec() != Qt::LocalTime || !value.isValid())
        return value.toUTC();
    return fromWallClock(value.date(), value.time());
}

QDateTime LocalTimeConverter::fromWallClock(QDate date, QTime time)
{
    const qint64 day = date.toJulianDay() - epochJulianDay;
    const qint64 wallClock = day * msecsPerDay + time.msecsSinceStartOfDay();
    if (const auto known = m_dayOffsets.constFind(day); known != m_dayOffsets.constEnd())
        return QDateTime::fromMSecsSinceEpoch(wallClock - *known, Qt::UTC);
    if (!m_changingDays.contains(day)) {
        // One offset from the day's first to its last millisecond, and at noon: no change within the day.
        const qint64 start = day * msecsPerDay;
        const qint64 offset = offsetAt(start);
        if (offset == offsetAt(start + msecsPerDay / 2) && offset == offsetAt(start + msecsPerDay - 1)) {
            m_dayOffsets.insert(day, offset);
            return QDateTime::fromMSecsSinceEpoch(wallClock - offset, Qt::UTC);
        }
        m_changingDays.insert(day, true);
    }
    return QDateTime(date, time, Qt::LocalTime).toUTC();
}
