#pragma once

#include "net/http_client.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Reads one HTTP/1.1 answer as its bytes arrive, for a connection that carries a single request: the
// status line and headers (interim 1xx answers skipped), then the body by its framing (a length, chunks,
// or the end of the connection). Everything in it comes from the server and is checked: what is no HTTP
// answer, or larger than an answer of blob storage can be, fails with HttpTransportException.
class HttpAnswerReader final {
public:
    // Bytes beyond these limits are not one of blob storage's answers.
    static constexpr qsizetype mostHeaderBytes = 64 << 10;
    static constexpr qsizetype mostBodyBytes = 1 << 20;

    void append(QByteArrayView bytes) { m_received.append(bytes); }
    // Whether the status line and headers of a final (not 1xx) answer are in.
    bool hasFinalHead();
    // The answer once complete; `closed` says the connection has ended, which completes a body without a
    // length. Absent while more is to come.
    std::optional<HttpResponse> complete(bool closed);

private:
    struct Head {
        int status = 0;
        QList<HttpHeader> headers;
        qsizetype bodyStart = 0;
        QByteArray header(QByteArrayView name) const;
    };
    std::optional<Head> readHead();
    std::optional<QByteArray> readBody(const Head &head, bool closed) const;

    QByteArray m_received;
    std::optional<Head> m_head;
};
