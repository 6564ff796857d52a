#pragma once

#include "net/http_client.h"

class QNetworkAccessManager;

// One request on `manager`, on the thread that owns it: the steps every HttpClient::send shares. A body
// streamed into `request.responseSink` is read off the reply in pieces of at most `readBufferSize` bytes,
// and the reply holds no more than that while the sink is busy, so a download of any size costs the same
// memory. `request.onProgress` is called on the same thread.
QCoro::Task<HttpResponse> exchangeHttp(QNetworkAccessManager &manager, HttpRequest request, qint64 readBufferSize);
