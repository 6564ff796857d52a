#include "net/qt_http_client.h"

#include "net/http_exchange.h"

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request)
{
    if (!request.bodySource && !request.responseSink)
        co_return co_await exchangeHttp(m_manager, std::move(request), readBufferSize);
    if (!m_transfers)
        m_transfers = std::make_unique<HttpTransferThread>(readBufferSize);
    co_return co_await m_transfers->send(std::move(request));
}
