#include "net/http_exchange.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>

#include <memory>

namespace {

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// What Qt's network stack reads a request body from, standing in for the caller's device. The stack keeps
// using its upload device after the reply has finished: a start it queued before an abort, a request for
// more bytes already on its way from its own thread. By then the caller may have destroyed its device. This
// one lets go of the caller's device once the exchange has ended, and lives on the reply's thread until the
// reply is gone.
class BodyRelay final : public QIODevice {
public:
    explicit BodyRelay(QIODevice &source) : m_source(&source), m_size(source.size())
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QIODevice::seek(source.pos());
    }
    Q_DISABLE_COPY_MOVE(BodyRelay)

    // From now on the stack reads nothing more: the device fails every read and seek.
    void release() { m_source = nullptr; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 position) override
    {
        return m_source && m_source->seek(position) && QIODevice::seek(position);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!m_source)
            return -1;
        const qint64 read = m_source->read(data, maxSize);
        if (read < 0)
            setErrorString(m_source->errorString());
        return read;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *m_source;
    qint64 m_size;
};

int statusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Errors below 200 are those of the connection and the proxy: there is no complete answer then, even
// when a status line already arrived.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

HttpTransportException::Kind transportKind(QNetworkReply::NetworkError error)
{
    using Kind = HttpTransportException::Kind;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return Kind::Unreachable;
    // The transfer timeout aborts a stalled reply, which Qt reports as cancelled.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::ProxyTimeoutError:
        return Kind::TimedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return Kind::Insecure;
    default:
        return Kind::Interrupted;
    }
}

// How long a request may go without a byte moving either way: an answer of the service must begin within
// a minute, a transfer of file bytes may stall for two before it fails. Tests shorten both.
int timeoutFromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

int stallTimeoutMs(const HttpRequest &request)
{
    static const int answer = timeoutFromEnvironment("VELLUMIX_ANSWER_TIMEOUT_MS", 60'000);
    static const int transfer = timeoutFromEnvironment("VELLUMIX_TRANSFER_STALL_TIMEOUT_MS", 120'000);
    return request.bodySource || request.responseSink ? transfer : answer;
}
constexpr qint64 memoryAnswerBufferSize = 256 << 10;
constexpr qint64 maxReservedAnswerBytes = 64 << 20;

} // namespace

QCoro::Task<HttpResponse> exchangeHttp(QNetworkAccessManager &manager, HttpRequest request, qint64 readBufferSize)
{
    HttpCancellation *cancellation = request.cancellation.get();
    if (cancellation && cancellation->isCancelled())
        throw HttpCancelledException();
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No overall limit (uploads may be large), but a request that stalls fails instead of leaving a
    // sign-in or a sync busy for good.
    networkRequest.setTransferTimeout(stallTimeoutMs(request));
    for (const auto &header : std::as_const(request.headers))
        networkRequest.setRawHeader(header.name, header.value);

    QNetworkReply *rawReply = nullptr;
    BodyRelay *body = nullptr;
    // However the exchange ends, the caller's device is not read again once it has.
    const auto releaseBody = qScopeGuard([&body] {
        if (body)
            body->release();
    });
    if (request.bodySource) {
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.bodySource->size());
        body = new BodyRelay(*request.bodySource);
        rawReply = manager.sendCustomRequest(networkRequest, request.method, body);
        QObject::connect(rawReply, &QObject::destroyed, body, &QObject::deleteLater);
    } else if (request.method == "GET") {
        rawReply = manager.get(networkRequest);
    } else {
        rawReply = manager.sendCustomRequest(networkRequest, request.method, request.body);
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(rawReply);
    // Backpressure: once this much waits in the reply, the network stops reading until it was taken. An
    // answer kept in memory is moved out at each arrival, so a smaller limit keeps it from being held twice.
    reply->setReadBufferSize(request.responseSink ? readBufferSize : memoryAnswerBufferSize);

    HttpResponse response;
    bool sinkFailed = false;
    QByteArray piece(request.responseSink ? readBufferSize : 0, Qt::Uninitialized);
    // The connections die with `context` before this frame does, so capturing locals by reference is safe.
    QObject context;
    auto drain = [&] {
        // An aborted reply (cancelled, stalled, its sink failed) is closed and has nothing left to read.
        if (!reply->isOpen())
            return;
        if (!request.responseSink || !isSuccess(statusOf(reply.get()))) {
            // Room for the whole answer at once when its size is announced: growing in steps would hold
            // the old and the new copy together. Only up to a bound: the announcement is the peer's word.
            if (response.body.isEmpty()) {
                const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                response.body.reserve(qBound<qint64>(0, announced, maxReservedAnswerBytes));
            }
            response.body += reply->readAll();
            return;
        }
        while (!sinkFailed && reply->bytesAvailable() > 0) {
            const qint64 read = reply->read(piece.data(), piece.size());
            if (read <= 0)
                break;
            if (request.responseSink->write(piece.constData(), read) != read) {
                sinkFailed = true;
                reply->abort();
            }
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &context, drain);
    if (request.onProgress) {
        // Qt closes a request whose upload it never reported with (0, 0), which says nothing and would hide the
        // figures before it where notices are merged.
        const auto report = [&request](qint64 done, qint64 total) {
            if (done != 0 || total != 0)
                request.onProgress(done, total);
        };
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &context, report);
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &context, report);
    }
    if (cancellation) {
        QObject::connect(cancellation, &HttpCancellation::cancelled, reply.get(), &QNetworkReply::abort);
        if (cancellation->isCancelled())
            reply->abort();
    }

    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    drain();

    if (sinkFailed)
        throw HttpTransportException("could not write the response body: "
                                         + request.responseSink->errorString().toStdString(),
                                     HttpTransportException::Kind::LocalWrite);
    if (cancellation && cancellation->isCancelled())
        throw HttpCancelledException();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportError(reply->error()))
        throw HttpTransportException(reply->errorString().toStdString(), transportKind(reply->error()));

    response.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.append(HttpHeader{name, value});
    co_return response;
}
