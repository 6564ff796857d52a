#include "net/qt_http_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace {

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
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

} // namespace

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No overall limit (uploads may be large), but a transfer that stalls fails instead of leaving a
    // sign-in or a sync busy for good.
    networkRequest.setTransferTimeout(stallTimeoutMs);
    for (const auto &header : std::as_const(request.headers))
        networkRequest.setRawHeader(header.name, header.value);

    QNetworkReply *rawReply = nullptr;
    if (request.bodySource) {
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.bodySource->size());
        rawReply = m_manager.sendCustomRequest(networkRequest, request.method, request.bodySource);
    } else if (request.method == "GET") {
        rawReply = m_manager.get(networkRequest);
    } else {
        rawReply = m_manager.sendCustomRequest(networkRequest, request.method, request.body);
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(rawReply);

    HttpResponse response;
    bool sinkFailed = false;
    // The connections die with `context` before this frame does, so capturing locals by reference is safe.
    QObject context;
    auto drain = [&] {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        if (request.responseSink && isSuccess(statusOf(reply.get()))) {
            if (request.responseSink->write(chunk) != chunk.size() && !sinkFailed) {
                sinkFailed = true;
                reply->abort();
            }
        } else {
            response.body += chunk;
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &context, drain);
    if (request.onProgress) {
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &context, request.onProgress);
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &context, request.onProgress);
    }

    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    drain();

    if (sinkFailed)
        throw HttpTransportException("could not write the response body: "
                                     + request.responseSink->errorString().toStdString(),
                                     HttpTransportException::Kind::LocalWrite);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportError(reply->error()))
        throw HttpTransportException(reply->errorString().toStdString(), transportKind(reply->error()));

    response.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.append(HttpHeader{name, value});
    co_return response;
}
