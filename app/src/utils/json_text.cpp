/*
 * Turns parsed JSON values into Qt text or 64-bit integers, and whole objects into UTF-8 bytes.
 * The two readers branch on the kind of the value: doubles wanted as text go through numberText,
 * and strings wanted as integers go through parseWholeNumber. A value that cannot be used comes
 * back as an empty optional, and nothing is kept between calls.
 */
#include "utils/json_text.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <limits>

std::optional<QString> JsonText::textOf(const boost::json::value *value)
{
    // Null pointers must be caught first, since the switch reads the kind through the pointer.
    if (!value || value->is_null())
        return std::nullopt;
    switch (value->kind()) {
    case boost::json::kind::string: {
        const auto &text = value->get_string();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    case boost::json::kind::int64:
        return QString::number(value->get_int64());
    case boost::json::kind::uint64:
        return QString::number(value->get_uint64());
    case boost::json::kind::double_:
        return numberText(value->get_double());
    case boost::json::kind::bool_:
        return value->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    // Only arrays and objects are left here, because null has returned above.
    default: {
        const std::string text = boost::json::serialize(*value);
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    }
}

std::optional<qint64> JsonText::int64Of(const boost::json::value *value)
{
    if (!value)
        return std::nullopt;
    switch (value->kind()) {
    case boost::json::kind::int64:
        return value->get_int64();
    case boost::json::kind::uint64:
        // Compared as unsigned: 9223372036854775807 passes, while 9223372036854775808 gives
        // nothing instead of wrapping to a negative number.
        if (value->get_uint64() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value->get_uint64());
    case boost::json::kind::double_: {
        // Cuts 4.9 to 4 and -4.9 to -4. The range test has to come before the cast, because
        // casting a double that does not fit is undefined; -2^63 itself fits and passes.
        const double truncated = std::trunc(value->get_double());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0)
            return std::nullopt;
        return qint64(truncated);
    }
    case boost::json::kind::string: {
        const auto &text = value->get_string();
        return parseWholeNumber(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> JsonText::parseWholeNumber(const QString &text)
{
    QString trimmed = text.trimmed();
    bool negative = false;
    // At most one sign is taken off, so " +42 " leaves "42", while "+-5" leaves "-5" and fails the
    // digit test below.
    if (trimmed.startsWith(u'+') || trimmed.startsWith(u'-')) {
        negative = trimmed.front() == u'-';
        trimmed.remove(0, 1);
    }
    if (trimmed.isEmpty())
        return std::nullopt;
    for (const QChar c : std::as_const(trimmed))
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    // The sign goes back on before the conversion, so that -9223372036854775808 is accepted; its
    // digits alone would overflow.
    const QString signedText = negative ? QStringLiteral("-") + trimmed : trimmed;
    const qint64 number = signedText.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

QByteArray JsonText::serialize(const boost::json::object &object)
{
    const std::string text = boost::json::serialize(object);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString JsonText::numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Whole values keep a ".0" so a fractional number never reads like an integer member.
    if (std::trunc(value) == value && std::fabs(value) < 1e21) {
        // Below 1e21 there are at most 21 digits and a sign, so the buffer cannot run out. 3
        // becomes "3.0".
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
        return QString::fromLatin1(buffer, result.ptr - buffer) + QStringLiteral(".0");
    }
    char buffer[64];
    // Gives the shortest text that reads back as the same double: 4.5 stays "4.5", and whole
    // values from 1e21 up come here too.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}
