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
                                     + request.responseSink->errorString().toStdString());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportError(reply->error()))
        throw HttpTransportException(reply->errorString().toStdString());

    response.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.append(HttpHeader{name, value});
    co_return response;
}
