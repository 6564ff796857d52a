#pragma once

#include "net/http_client.h"
#include "net/http_transfer_thread.h"

#include <QNetworkAccessManager>

#include <memory>

// The real transport: Qt's network stack with its TLS, proxy and HTTP/2 support. Small requests run on the
// calling thread; those that stream a body from or into a device run on a transfer thread of their own.
class QtHttpClient final : public HttpClient {
public:
    // What a streamed download may hold in memory at most (besides the network stack's own small buffers).
    static constexpr qint64 readBufferSize = 4 << 20;

    QtHttpClient() = default;
    Q_DISABLE_COPY_MOVE(QtHttpClient)

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    // Ends every request in flight and refuses every later one, all with HttpCancelledException: for a
    // program on its way out, whose requests must not hold it up.
    void cancelAll() { m_all->cancel(); }

private:
    QNetworkAccessManager m_manager;
    std::shared_ptr<HttpCancellation> m_all = std::make_shared<HttpCancellation>();
    std::unique_ptr<HttpTransferThread> m_transfers;
};
