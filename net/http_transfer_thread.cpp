#include "net/http_transfer_thread.h"

#include "net/http_direct_upload.h"
#include "net/http_exchange.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPromise>

#include <exception>
#include <optional>

namespace {

struct Outcome {
    std::optional<HttpResponse> response;
    std::exception_ptr error;
};

// Hands progress from the transfer thread to the caller's thread. The newest figures wait here; only one
// notice at a time is queued for the caller, so a slow caller sees fewer, later figures instead of a
// growing queue.
struct ProgressRelay {
    std::function<void(qint64, qint64)> onProgress;
    QPointer<QObject> receiver;
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{-1};
    std::atomic_bool queued{false};
    std::atomic_bool seen{false};

    void report(qint64 doneBytes, qint64 totalBytes)
    {
        done = doneBytes;
        total = totalBytes;
        seen = true;
        if (queued.exchange(true))
            return;
        QMetaObject::invokeMethod(receiver.data(), [this] { deliver(); }, Qt::QueuedConnection);
    }
    void deliver()
    {
        queued = false;
        onProgress(done.load(), total.load());
    }
};

// Runs one exchange on the transfer thread. Its failure travels in the outcome to the caller, who awaits
// the future; nothing is left to throw here.
QCoro::Task<> serve(QNetworkAccessManager &manager, HttpRequest request, qint64 readBufferSize,
                    std::shared_ptr<QPromise<Outcome>> promise)
{
    Outcome outcome;
    try {
        if (HttpDirectUpload::suits(request))
            outcome.response = co_await HttpDirectUpload::send(std::move(request));
        else
            outcome.response = co_await exchangeHttp(manager, std::move(request), readBufferSize);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    promise->addResult(std::move(outcome));
    promise->finish();
}

} // namespace

HttpTransferThread::HttpTransferThread(qint64 readBufferSize)
    : m_readBufferSize(readBufferSize), m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("vellumix-transfers"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

HttpTransferThread::~HttpTransferThread()
{
    QMetaObject::invokeMethod(
        m_context, [this] {
            delete m_manager;
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QNetworkAccessManager &HttpTransferThread::manager()
{
    if (!m_manager)
        m_manager = new QNetworkAccessManager;
    return *m_manager;
}

QCoro::Task<HttpResponse> HttpTransferThread::send(HttpRequest request)
{
    QObject receiver; // queued progress notices die with it
    std::shared_ptr<ProgressRelay> relay;
    if (request.onProgress) {
        relay = std::make_shared<ProgressRelay>();
        relay->onProgress = std::move(request.onProgress);
        relay->receiver = &receiver;
        request.onProgress = [relay](qint64 done, qint64 total) { relay->report(done, total); };
    }

    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    const qint64 readBufferSize = m_readBufferSize;
    QMetaObject::invokeMethod(
        m_context, [this, request = std::move(request), readBufferSize, promise]() mutable {
            serve(manager(), std::move(request), readBufferSize, promise);
        },
        Qt::QueuedConnection);

    Outcome outcome = co_await future;
    // The last figures of the transfer reach the caller even when their notice is still queued.
    if (relay && relay->seen && relay->queued)
        relay->deliver();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.response);
}
