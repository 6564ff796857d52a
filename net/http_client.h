#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class QIODevice;

// Lets the owner of a request end it early from its own thread; the send then fails with
// HttpCancelledException. One object may cancel several requests at once.
class HttpCancellation final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpCancellation)
public:
    HttpCancellation() = default;
    void cancel()
    {
        if (!m_cancelled.exchange(true))
            Q_EMIT cancelled();
    }
    bool isCancelled() const { return m_cancelled.load(); }

Q_SIGNALS:
    void cancelled();

private:
    std::atomic_bool m_cancelled{false};
};

struct HttpHeader {
    QByteArray name;
    QByteArray value;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<HttpHeader> headers;
    QByteArray body;
    // Streams the request body from this device instead of `body`: a random-access one (a file, a buffer)
    // of known size. Not owned; it must stay open and readable until the send has finished, and is not
    // touched afterwards, however the send ended (the caller may destroy it then).
    QIODevice *bodySource = nullptr;
    // Streams the body of a 2xx response into this device instead of `HttpResponse::body`; the body of
    // any other status still arrives in `HttpResponse::body`. Not owned.
    QIODevice *responseSink = nullptr;
    // Both devices may be used from another thread while the send runs: the caller leaves them alone
    // until it has finished.
    // Bytes moved so far and the total (-1 while unknown), on the calling thread, uploads and downloads
    // alike. Optional; calls may be merged, the last one of a transfer is never dropped.
    std::function<void(qint64 done, qint64 total)> onProgress;
    // Optional: cancelling it ends the request.
    std::shared_ptr<HttpCancellation> cancellation;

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

// The owner cancelled the request (HttpCancellation).
class HttpCancelledException final : public std::runtime_error {
public:
    HttpCancelledException() : std::runtime_error("HttpException: cancelled") {}
};

// Sends one request and gives the answer of any status. No retries, no redirects followed. A request that
// moves no byte for a minute (two while it streams a file's bytes) fails with HttpTransportException.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};
