#pragma once

#include "net/http_client.h"
#include "net/http_transfer_thread.h"

#include <QNetworkAccessManager>

#include <array>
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

    // Network managers for the requests without a streamed body. Qt opens at most six connections to one
    // host per manager: with many small files in flight, each waiting a round trip for its answer, six
    // would keep the rest queued behind them.
    static constexpr int managerCount = 4;

private:
    // The manager with the fewest requests in flight, the first of equals: requests one after another keep
    // using one manager and so its kept-alive connections.
    QNetworkAccessManager &leastBusyManager();

    std::array<QNetworkAccessManager, managerCount> m_managers;
    std::array<int, managerCount> m_inFlight{};
    std::shared_ptr<HttpCancellation> m_all = std::make_shared<HttpCancellation>();
    std::unique_ptr<HttpTransferThread> m_transfers;
};
