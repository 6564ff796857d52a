#pragma once

#include <QDateTime>
#include <QString>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>

class LocalTimeConverter;
#include <string_view>

// Member look-up for the index's stored form and the cloud listing on top of JsonText: an absent or null
// member gives nothing, any other value its text form; integer fields take JSON numbers (cut towards zero)
// and whole-number texts.
namespace JsonTextForm {

// The member, or nullptr when it is absent or null.
const boost::json::value *member(const boost::json::object &object, std::string_view key);

// The first of `keys` that is present and not null.
const boost::json::value *firstMember(const boost::json::object &object, std::initializer_list<std::string_view> keys);

// Strings as they are; numbers and booleans as written in JSON text ("42", "4.5", "true"); arrays and
// objects as compact JSON. Absent for nullptr and null.
std::optional<QString> text(const boost::json::value *value);

// A JSON number cut towards zero or a text holding a whole decimal number (optional sign, surrounding
// white space ignored). Absent otherwise, and outside 64 bits.
std::optional<qint64> integer(const boost::json::value *value);

// The text form read as ISO 8601 date-time text; with `localTimes`, local times come back as the same
// instants in UTC, through it.
std::optional<QDateTime> dateTime(const boost::json::value *value, LocalTimeConverter *localTimes = nullptr);

boost::json::string toJson(const QString &text);
QString fromJson(const boost::json::string &text);

} // namespace JsonTextForm
