#include "net/qt_http_client.h"

#include "net/http_exchange.h"

#include <QScopeGuard>

#include <algorithm>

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
    if (!request.bodySource && !request.responseSink) {
        QNetworkAccessManager &manager = leastBusyManager();
        const auto index = size_t(&manager - m_managers.data());
        ++m_inFlight[index];
        const auto done = qScopeGuard([this, index] { --m_inFlight[index]; });
        co_return co_await exchangeHttp(manager, std::move(request), readBufferSize);
    }
    if (!m_transfers)
        m_transfers = std::make_unique<HttpTransferThread>(readBufferSize);
    co_return co_await m_transfers->send(std::move(request));
}

QNetworkAccessManager &QtHttpClient::leastBusyManager()
{
    const auto least = std::min_element(m_inFlight.cbegin(), m_inFlight.cend());
    return m_managers[size_t(least - m_inFlight.cbegin())];
}
