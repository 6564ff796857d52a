/*
 * Finds object members and converts them through JsonText and DateTimeText. Absent and null
 * members both become nullptr, which the conversions turn into an empty optional, so a look-up can
 * be passed straight to them.
 */
#include "utils/json_text_form.h"

#include "utils/date_time_text.h"
#include "utils/json_text.h"


namespace JsonTextForm {

const boost::json::value *member(const boost::json::object &object, std::string_view key)
{
    const boost::json::value *value = object.if_contains(key);
    return value && !value->is_null() ? value : nullptr;
}

const boost::json::value *firstMember(const boost::json::object &object, std::initializer_list<std::string_view> keys)
{
    // The order of the keys is their priority, and a null does not end the search: {"a": null,
    // "b": 1} asked for a, then b, gives the 1.
    for (const auto key : keys)
        if (const auto *value = member(object, key))
            return value;
    return nullptr;
}

std::optional<QString> text(const boost::json::value *value)
{
    return JsonText::textOf(value);
}

std::optional<qint64> integer(const boost::json::value *value)
{
    return JsonText::int64Of(value);
}

std::optional<QDateTime> dateTime(const boost::json::value *value, LocalTimeConverter *localTimes)
{
    const auto form = text(value);
    if (!form)
        return std::nullopt;
    return localTimes ? DateTimeText::parse(*form, *localTimes) : DateTimeText::parse(*form);
}

boost::json::string toJson(const QString &text)
{
    // Needs a name of its own, because the view below points into its bytes while the JSON string
    // copies them.
    const QByteArray utf8 = text.toUtf8();
    return boost::json::string(std::string_view(utf8.constData(), size_t(utf8.size())));
}

QString fromJson(const boost::json::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace JsonTextForm
