#include "utils/json_text_form.h"

#include "utils/date_time_text.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace JsonTextForm {

const boost::json::value *member(const boost::json::object &object, std::string_view key)
{
    const boost::json::value *value = object.if_contains(key);
    return value && !value->is_null() ? value : nullptr;
}

const boost::json::value *firstMember(const boost::json::object &object, std::initializer_list<std::string_view> keys)
{
    for (const auto key : keys)
        if (const auto *value = member(object, key))
            return value;
    return nullptr;
}

namespace {

QString doubleText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Whole values keep one decimal place, as a JSON reader that distinguishes 42 from 42.0 shows them.
    if (value == std::trunc(value) && std::fabs(value) < 1e21) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        return QString::fromLatin1(buffer, result.ptr - buffer) + QStringLiteral(".0");
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

std::optional<qint64> parseWholeNumber(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (text.front() == u'+' || text.front() == u'-') {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    quint64 magnitude = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c.unicode() - u'0';
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1 ? std::numeric_limits<qint64>::min()
                                                                             : -qint64(magnitude);
    return qint64(magnitude);
}

} // namespace

std::optional<QString> text(const boost::json::value *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    switch (value->kind()) {
    case boost::json::kind::string:
        return fromJson(value->get_string());
    case boost::json::kind::bool_:
        return value->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    case boost::json::kind::int64:
        return QString::number(value->get_int64());
    case boost::json::kind::uint64:
        return QString::number(value->get_uint64());
    case boost::json::kind::double_:
        return doubleText(value->get_double());
    default:
        return QString::fromStdString(boost::json::serialize(*value));
    }
}

std::optional<qint64> integer(const boost::json::value *value)
{
    if (!value)
        return std::nullopt;
    switch (value->kind()) {
    case boost::json::kind::int64:
        return value->get_int64();
    case boost::json::kind::uint64:
        return value->get_uint64() > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                 : qint64(value->get_uint64());
    case boost::json::kind::double_: {
        const double d = std::trunc(value->get_double());
        if (std::isnan(d))
            return std::nullopt;
        if (d >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    case boost::json::kind::string:
        return parseWholeNumber(fromJson(value->get_string()));
    default:
        return std::nullopt;
    }
}

std::optional<QDateTime> dateTime(const boost::json::value *value)
{
    const auto form = text(value);
    if (!form)
        return std::nullopt;
    return DateTimeText::parse(*form);
}

boost::json::string toJson(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return boost::json::string(std::string_view(utf8.constData(), size_t(utf8.size())));
}

QString fromJson(const boost::json::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace JsonTextForm
