#include "platform/preferences_document.h"

#include <boost/json/parse.hpp>

#include <cmath>
#include <limits>

namespace {

// A number too large for a double reads as infinity, and zero with a huge exponent ("0e400") as NaN;
// the writer would put them down as "Infinity" and "NaN": no JSON, so the next start could not read the
// file at all. The largest finite double and zero stand in for them.
void makeWritable(boost::json::value &value)
{
    if (value.is_double()) {
        const double number = value.get_double();
        if (std::isinf(number))
            value = std::copysign(std::numeric_limits<double>::max(), number);
        else if (std::isnan(number))
            value = 0.0;
    } else if (value.is_object()) {
        for (auto &member : value.get_object())
            makeWritable(member.value());
    } else if (value.is_array()) {
        for (auto &element : value.get_array())
            makeWritable(element);
    }
}

} // namespace

void PreferencesDocument::keepWritable(boost::json::object &document)
{
    for (auto &member : document)
        makeWritable(member.value());
}

std::optional<boost::json::object> PreferencesDocument::parse(QByteArrayView bytes, QString *error)
{
    if (bytes.trimmed().isEmpty())
        return boost::json::object{};
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(std::string_view(bytes.data(), size_t(bytes.size())), ec);
    if (ec) {
        if (error)
            *error = QString::fromStdString(ec.message());
        return std::nullopt;
    }
    if (!value.is_object())
        return boost::json::object{};
    makeWritable(value);
    return std::move(value.as_object());
}
