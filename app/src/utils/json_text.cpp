#include "utils/json_text.h"

#include <QLocale>

#include <boost/json/serialize.hpp>

std::optional<QString> JsonText::textForm(const boost::json::value *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_string()) {
        const auto &text = value->get_string();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    if (value->is_double())
        return QString::number(value->get_double(), 'g', QLocale::FloatingPointShortest);
    return QString::fromStdString(boost::json::serialize(*value));
}
