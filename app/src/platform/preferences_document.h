#pragma once

#include <QByteArrayView>
#include <QString>

#include <boost/json/object.hpp>

#include <optional>

// The preferences file's text as the store reads it.
class PreferencesDocument final {
public:
    PreferencesDocument() = delete;

    // The stored object: empty for blank text and for JSON that is no object; absent, with `error` set,
    // for text that is not JSON.
    static std::optional<boost::json::object> parse(QByteArrayView bytes, QString *error = nullptr);
    // Replaces numbers the writer could not put down as JSON (infinity, NaN) with ones it can.
    static void keepWritable(boost::json::object &document);
};
