/*
 * Turns date-times into ISO 8601 text and back. Writing copies the value's own fields into a fixed
 * buffer and adds the zone letter only for UTC. Both ways of parsing share one routine, which
 * moves a cursor from left to right and gives up at the first part that does not fit. A zone
 * offset is applied at the very end, once date and time are known to be valid. Without a
 * designator the time is local, resolved by QDateTime or by the converter the caller passes.
 */
#include "utils/date_time_text.h"

#include "utils/local_time_converter.h"

#include <QTimeZone>

namespace DateTimeText {

namespace {

// A tiny cursor over the text; every reader leaves the position unchanged when it fails.
struct Cursor {
    QStringView text;
    qsizetype pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    // At the end this is a null character, which matches no digit, sign or separator, so callers
    // can compare without a bounds check.
    QChar peek() const { return atEnd() ? QChar() : text[pos]; }
    bool accept(QChar c)
    {
        if (peek() != c)
            return false;
        ++pos;
        return true;
    }
    // Exactly `count` decimal digits.
    std::optional<int> digits(int count)
    {
        if (pos + count > text.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = text[pos + i];
            // Compared with the ASCII range because QChar::isDigit also accepts digits of other
            // scripts, for which the subtraction below would give a wrong number.
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        pos += count;
        return value;
    }
};

} // namespace

// UTC comes in two shapes, as the plain UTC spec or as a time zone object equal to
// QTimeZone::utc(); both get the "Z" in `format`.
bool isUtc(const QDateTime &value)
{
    return value.timeSpec() == Qt::UTC
        || (value.timeSpec() == Qt::TimeZone && value.timeZone() == QTimeZone::utc());
}

QString format(const QDateTime &value)
{
    // Written by hand: the index holds tens of thousands of these, and QString::arg is slow at it.
    const QDate date = value.date();
    const QTime time = value.time();
    // The longest text takes 27 characters: a sign and six year digits, then "-MM-DD",
    // "Thh:mm:ss", ".zzz" and "Z".
    char buffer[40];
    char *out = buffer;
    // Fills the field from its last digit backwards, so 7 at width 3 gives "007".
    const auto put = [&out](qint64 number, int width) {
        for (int i = width - 1; i >= 0; --i) {
            out[i] = char('0' + number % 10);
            number /= 10;
        }
        out += width;
    };
    const int year = date.year();
    // Other years get a sign and six digits, as in "-000044"; the sign tells `parseWith` how many
    // digits to read.
    if (year >= 0 && year <= 9999) {
        put(year, 4);
    } else {
        *out++ = year < 0 ? '-' : '+';
        put(qAbs(year), 6);
    }
    *out++ = '-';
    put(date.month(), 2);
    *out++ = '-';
    put(date.day(), 2);
    *out++ = 'T';
    put(time.hour(), 2);
    *out++ = ':';
    put(time.minute(), 2);
    *out++ = ':';
    put(time.second(), 2);
    *out++ = '.';
    put(time.msec(), 3);
    if (isUtc(value))
        *out++ = 'Z';
    return QString::fromLatin1(buffer, out - buffer);
}

namespace {

std::optional<QDateTime> parseWith(QStringView input, LocalTimeConverter *localTimes)
{
    Cursor c{input.trimmed()};
    if (c.text.isEmpty())
        return std::nullopt;

    int sign = 1;
    int year = 0;
    if (c.peek() == u'+' || c.peek() == u'-') {
        sign = c.peek() == u'-' ? -1 : 1;
        ++c.pos;
        const auto y = c.digits(6);
        if (!y)
            return std::nullopt;
        year = sign * *y;
    } else {
        const auto y = c.digits(4);
        if (!y)
            return std::nullopt;
        year = *y;
    }
    // The first hyphen settles the form: "2024-03-05" then needs the second one too, while
    // "20240305" may have none and "202403-05" fails.
    const bool extended = c.accept(u'-');
    const auto month = c.digits(2);
    if (!month || (extended && !c.accept(u'-')))
        return std::nullopt;
    const auto day = c.digits(2);
    if (!day)
        return std::nullopt;
    const QDate date(year, *month, *day);
    if (!date.isValid())
        return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    qint64 micros = 0;
    bool zoned = false;
    int offsetSeconds = 0;
    if (!c.atEnd()) {
        if (!(c.accept(u'T') || c.accept(u't') || c.accept(u' ')))
            return std::nullopt;
        const auto h = c.digits(2);
        if (!h)
            return std::nullopt;
        hour = *h;
        const bool colon = c.accept(u':');
        // Minutes may be missing, but a colon already read must be followed by them: "14" passes,
        // "14:" does not. Seconds follow the same rule.
        if (const auto m = c.digits(2)) {
            minute = *m;
            const bool secondColon = c.accept(u':');
            if (const auto s = c.digits(2)) {
                second = *s;
                if (c.accept(u'.') || c.accept(u',')) {
                    int count = 0;
                    qint64 scale = 100000;
                    while (!c.atEnd() && c.peek() >= u'0' && c.peek() <= u'9') {
                        // Digits after the sixth are read but not counted. ".1205" adds 100000,
                        // 20000, 0 and 500, giving 120500 microseconds, later cut to 120 ms.
                        if (count < 6) {
                            micros += (c.peek().unicode() - u'0') * scale;
                            scale /= 10;
                        }
                        ++count;
                        ++c.pos;
                    }
                    if (count == 0)
                        return std::nullopt;
                }
            } else if (secondColon) {
                return std::nullopt;
            }
        } else if (colon) {
            return std::nullopt;
        }
        if (c.accept(u'Z') || c.accept(u'z')) {
            zoned = true;
        } else if (c.peek() == u'+' || c.peek() == u'-') {
            const int offsetSign = c.peek() == u'-' ? -1 : 1;
            ++c.pos;
            const auto oh = c.digits(2);
            if (!oh)
                return std::nullopt;
            int om = 0;
            const bool offsetColon = c.accept(u':');
            if (const auto m = c.digits(2))
                om = *m;
            else if (offsetColon)
                return std::nullopt;
            zoned = true;
            // "+05:30" becomes 19800 seconds, which are subtracted below, so 14:00 there is 08:30
            // UTC.
            offsetSeconds = offsetSign * (*oh * 3600 + om * 60);
        }
        // Anything left over makes the whole text invalid rather than being ignored.
        if (!c.atEnd())
            return std::nullopt;
    }
    if (hour > 24 || minute > 59 || second > 59)
        return std::nullopt;

    // Midnight written as 24:00 belongs to the next day.
    const qint64 extraDays = hour == 24 ? 1 : 0;
    // Checked in microseconds, so 24:00:00.0001 is refused although its milliseconds are zero.
    if (hour == 24 && (minute || second || micros))
        return std::nullopt;
    const QTime time(hour == 24 ? 0 : hour, minute, second, int(micros / 1000));
    if (zoned) {
        QDateTime utc(date.addDays(extraDays), time, Qt::UTC);
        return utc.addSecs(-offsetSeconds);
    }
    if (localTimes)
        return localTimes->fromWallClock(date.addDays(extraDays), time);
    return QDateTime(date.addDays(extraDays), time);
}

} // namespace

std::optional<QDateTime> parse(QStringView input)
{
    return parseWith(input, nullptr);
}

std::optional<QDateTime> parse(QStringView input, LocalTimeConverter &localTimes)
{
    return parseWith(input, &localTimes);
}

qint64 millisSinceEpoch(const QDateTime &value)
{
    // QDateTime keeps whole milliseconds, so its count already is the floor.
    return value.toMSecsSinceEpoch();
}

} // namespace DateTimeText
