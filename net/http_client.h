#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>

#include <functional>
#include <stdexcept>
#include <string>

class QIODevice;

struct HttpHeader {
    QByteArray name;
    QByteArray value;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<HttpHeader> headers;
    QByteArray body;
    // Streams the request body from this device instead of `body`. Not owned; it must stay open and
    // readable until the send has finished, and its size must be known.
    QIODevice *bodySource = nullptr;
    // Streams the body of a 2xx response into this device instead of `HttpResponse::body`; the body of
    // any other status still arrives in `HttpResponse::body`. Not owned.
    QIODevice *responseSink = nullptr;
    // Bytes moved so far and the total (-1 while unknown), on the calling thread, uploads and downloads
    // alike. Optional.
    std::function<void(qint64 done, qint64 total)> onProgress;

    void setHeader(QByteArray name, QByteArray value) { headers.append(HttpHeader{std::move(name), std::move(value)}); }
};

struct HttpResponse {
    int status = 0;
    QList<HttpHeader> headers;
    QByteArray body;

    // The first header of that name, compared case-insensitively; empty when there is none.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &h : headers)
            if (name.compare(h.name, Qt::CaseInsensitive) == 0)
                return h.value;
        return {};
    }
};

// No answer at all: no connection, a TLS failure, a reset, or a failed write to the response sink. `kind`
// says which, so callers can tell the user without reading the (possibly translated) detail text. Callers
// may derive from it to add what they were moving.
class HttpTransportException : public std::runtime_error {
public:
    enum class Kind {
        Unreachable, // refused, unknown host, no network
        Interrupted, // the connection broke off during the exchange
        TimedOut,    // the peer stopped answering
        Insecure,    // the TLS handshake failed
        LocalWrite,  // the response could not be written where it was meant to go
    };

    explicit HttpTransportException(const std::string &detail, Kind kind = Kind::Interrupted)
        : std::runtime_error("HttpException: " + detail), m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Sends one request and gives the answer of any status. No retries, no redirects followed. A transfer
// that makes no progress for two minutes fails with HttpTransportException.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};
