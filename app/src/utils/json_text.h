#pragma once

#include <QString>

#include <boost/json/value.hpp>

#include <optional>

// How a JSON member reads as text: absent or null is no text, a string is itself, anything else is its
// JSON rendering (the number 2 reads "2", true reads "true").
class JsonText final {
public:
    static std::optional<QString> textForm(const boost::json::value *value);
};
