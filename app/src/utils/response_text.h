#pragma once

#include "net/http_client.h"

#include <QString>

#include <optional>

// Turns a response body into text by the charset of its Content-Type: "application/json" without a
// charset is UTF-8; a missing or unknown charset is ISO-8859-1; no Content-Type at all counts as
// "application/octet-stream". Bytes that are invalid in the chosen charset throw UndecodableTextException.
class ResponseText final {
public:
    ResponseText() = delete;

    static QString decode(const HttpResponse &response);
    static QString decode(const QByteArray &contentType, const QByteArray &body);
    // The body itself when it is UTF-8 text by the same rules, checked as `decode` checks it and without a
    // leading byte-order mark; absent for any other charset. Large JSON answers are parsed from it without
    // a copy in UTF-16 and another back in UTF-8.
    static std::optional<QByteArrayView> utf8Body(const HttpResponse &response);
};
