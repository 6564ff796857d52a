#pragma once

#include "net/http_client.h"

// Sends a request whose body streams from a device over a connection of its own: HTTP/1.1, one request
// per connection, the body handed to the socket in large pieces on the calling thread.
//
// Why not Qt's network stack for these: it moves an upload body from the thread that owns the device to
// its own HTTP thread 16 KB at a time, one hand-off each way per piece, which holds a large upload far
// below what the connection carries. Small bodies gain nothing here and keep the stack's reused
// connections.
//
// Same contract as HttpClient::send: any status is an answer (its body in HttpResponse::body, up to a
// megabyte); no complete answer is HttpTransportException; a cancelled request HttpCancelledException.
// A transfer that makes no progress for two minutes fails as timed out. No proxy is used, as with the
// network stack's defaults here.
namespace HttpDirectUpload {

// Bodies from this size on go this way.
constexpr qint64 minimumBodySize = 8 << 20;

bool suits(const HttpRequest &request);
QCoro::Task<HttpResponse> send(HttpRequest request);

} // namespace HttpDirectUpload
