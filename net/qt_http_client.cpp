#include "net/qt_http_client.h"

#include "net/http_exchange.h"

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request)
{
    // Ended by the request's own cancellation and by cancelAll alike. This frame holds it to the end, so it
    // is destroyed on this thread, where it lives.
    const auto either = std::make_shared<HttpCancellation>();
    for (const std::shared_ptr<HttpCancellation> &cause : {request.cancellation, m_all}) {
        if (!cause)
            continue;
        QObject::connect(cause.get(), &HttpCancellation::cancelled, either.get(), &HttpCancellation::cancel);
        if (cause->isCancelled())
            either->cancel();
    }
    request.cancellation = either;
    if (!request.bodySource && !request.responseSink)
        co_return co_await exchangeHttp(m_manager, std::move(request), readBufferSize);
    if (!m_transfers)
        m_transfers = std::make_unique<HttpTransferThread>(readBufferSize);
    co_return co_await m_transfers->send(std::move(request));
}
