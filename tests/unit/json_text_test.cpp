/*
 * Table tests that parse small JSON documents and check how JsonText turns a value into a 64-bit
 * whole number or into text, with nullopt where it has no answer.
 */
#include "utils/json_text.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace {

TEST(JsonText, WholeNumbersFromNumbersAndTexts)
{
    // A JSON number loses its fraction toward zero, so -12.9 gives -12. A text has to be whole
    // digits with an optional sign, blanks around it aside, so "12.0" gives nothing.
    const std::pair<const char *, std::optional<qint64>> cases[] = {
        {"12", 12},
        {"12.9", 12},
        {"-12.9", -12},
        {"1.5e3", 1500},
        {"1e300", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9223372036854775807", 9223372036854775807LL},
        {"\" 42 \"", 42},
        {"\"+7\"", 7},
        {"\"-7\"", -7},
        {"\"12.0\"", std::nullopt},
        {"\"1e3\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"99999999999999999999\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto &[json, expected] : cases) {
        const boost::json::value value = boost::json::parse(json);
        EXPECT_EQ(JsonText::int64Of(&value), expected) << json;
    }
    EXPECT_EQ(JsonText::int64Of(nullptr), std::nullopt);
}

TEST(JsonText, TextForms)
{
    // JSON null has no text here, 2.0 keeps its fraction, and an object comes back as compact
    // JSON.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"\"Grüße\"", QStringLiteral("Grüße")},
        {"42", QStringLiteral("42")},
        {"-3", QStringLiteral("-3")},
        {"1.5", QStringLiteral("1.5")},
        {"2.0", QStringLiteral("2.0")},
        {"false", QStringLiteral("false")},
        {"null", std::nullopt},
        {"{\"a\":[1,\"b\"]}", QStringLiteral("{\"a\":[1,\"b\"]}")},
    };
    for (const auto &[json, expected] : cases) {
        const boost::json::value value = boost::json::parse(json);
        EXPECT_EQ(JsonText::textOf(&value), expected) << json;
    }
}

} // namespace
