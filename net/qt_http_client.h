#pragma once

#include "net/http_client.h"

#include <QNetworkAccessManager>

// The real transport: Qt's network stack with its TLS, proxy and HTTP/2 support.
class QtHttpClient final : public HttpClient {
public:
    static constexpr int stallTimeoutMs = 120'000;

    QtHttpClient() = default;
    Q_DISABLE_COPY_MOVE(QtHttpClient)

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

private:
    QNetworkAccessManager m_manager;
};
