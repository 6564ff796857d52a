#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>

// How the client reads members of the cloud service's JSON: a missing or null member is absent, any other
// value is used through its text form; whole numbers are accepted as JSON numbers and as decimal texts.
class JsonText final {
public:
    JsonText() = delete;

    // Text form of a member: a string as it is, a number or boolean as written, an object or list as JSON.
    static std::optional<QString> textOf(const boost::json::value *value);
    static std::optional<QString> textOf(const boost::json::object &object, std::string_view key)
    {
        return textOf(object.if_contains(key));
    }

    // A JSON number cut toward zero, or a text holding a whole number (optionally signed, white space
    // around it ignored). Absent for anything else, and for values outside 64 bits.
    static std::optional<qint64> int64Of(const boost::json::value *value);

    // Whole-number text as above.
    static std::optional<qint64> parseWholeNumber(const QString &text);

    // Compact JSON text in member order, UTF-8.
    static QByteArray serialize(const boost::json::object &object);
    static QString numberText(double value);
};
