#include "platform/preferences_document.h"

#include <boost/json/parse.hpp>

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
    return std::move(value.as_object());
}
