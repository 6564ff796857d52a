#pragma once

#include "net/http_client.h"

#include <QString>

// Turns a response body into text by the charset of its Content-Type: "application/json" without a
// charset is UTF-8; a missing or unknown charset is ISO-8859-1; no Content-Type at all counts as
// "application/octet-stream". Bytes that are invalid in the chosen charset throw std::runtime_error.
class ResponseText final {
public:
    ResponseText() = delete;

    static QString decode(const HttpResponse &response);
    static QString decode(const QByteArray &contentType, const QByteArray &body);
};
