#pragma once

#include "net/http_client.h"

#include <QThread>

class QNetworkAccessManager;

// A thread of its own for the requests that move file bytes: the reply is drained into its sink and the
// body read from its source there, so the caller's thread (the UI thread) never carries the bytes and
// never waits for a disk. Progress comes back to the caller's thread, at most one notice in its queue at a
// time.
class HttpTransferThread final {
public:
    explicit HttpTransferThread(qint64 readBufferSize);
    ~HttpTransferThread();
    Q_DISABLE_COPY_MOVE(HttpTransferThread)

    // Runs `request` on the transfer thread and resumes on the calling thread.
    QCoro::Task<HttpResponse> send(HttpRequest request);

private:
    QNetworkAccessManager &manager(); // on the transfer thread only

    qint64 m_readBufferSize;
    QThread m_thread;
    QObject *m_context; // lives on the transfer thread
    QNetworkAccessManager *m_manager = nullptr;
};
