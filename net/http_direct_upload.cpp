#include "net/http_direct_upload.h"

#include "net/http_answer_reader.h"

#include <QCoro/QCoroTask>
#include <QIODevice>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

using Kind = HttpTransportException::Kind;

constexpr std::chrono::milliseconds stallTimeout{120'000};
// What is read from the body at once, and how much may wait in the socket's buffer.
constexpr qint64 pieceSize = 1 << 20;
constexpr qint64 mostQueued = 4 << 20;

// Lets a coroutine wait for "anything happened on the socket" and then look at the socket's state. Its
// own awaitable rather than an awaited signal: the socket can signal several times before the waiting
// coroutine runs again, and each of those must neither be lost nor reach a wait that has ended.
class SocketEvents final : public QObject {
    Q_OBJECT
public:
    explicit SocketEvents(QTcpSocket &socket)
    {
        connect(&socket, &QAbstractSocket::connected, this, &SocketEvents::onEvent);
        connect(&socket, &QAbstractSocket::disconnected, this, &SocketEvents::onEvent);
        connect(&socket, &QAbstractSocket::errorOccurred, this, &SocketEvents::onEvent);
        connect(&socket, &QIODevice::readyRead, this, &SocketEvents::onEvent);
        connect(&socket, &QIODevice::bytesWritten, this, &SocketEvents::onEvent);
        if (auto *secure = qobject_cast<QSslSocket *>(&socket))
            connect(secure, &QSslSocket::encrypted, this, &SocketEvents::onEvent);
        m_stall.setSingleShot(true);
        m_stall.setInterval(stallTimeout);
        connect(&m_stall, &QTimer::timeout, this, [this] { resumeWaiter(); });
    }

    struct Wait {
        SocketEvents &events;
        bool await_ready() const noexcept { return events.m_happened; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            events.m_waiter = waiter;
            events.m_stall.start();
        }
        bool await_resume()
        {
            events.m_stall.stop();
            return std::exchange(events.m_happened, false);
        }
    };
    // Completes with true once something happened since the last wait, false when nothing did for the
    // stall timeout.
    Wait next() { return Wait{*this}; }

private:
    void onEvent()
    {
        m_happened = true;
        // Resumed from the event loop, never from inside the socket's own signal.
        if (m_waiter && !m_wakeQueued) {
            m_wakeQueued = true;
            QMetaObject::invokeMethod(
                this, [this] {
                    m_wakeQueued = false;
                    if (m_happened)
                        resumeWaiter();
                },
                Qt::QueuedConnection);
        }
    }
    void resumeWaiter()
    {
        if (std::coroutine_handle<> waiter = std::exchange(m_waiter, nullptr))
            waiter.resume();
    }

    std::coroutine_handle<> m_waiter;
    bool m_happened = false;
    bool m_wakeQueued = false;
    QTimer m_stall;
};

Kind kindOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyNotFoundError:
        return Kind::Unreachable;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return Kind::TimedOut;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return Kind::Insecure;
    default:
        return Kind::Interrupted;
    }
}

[[noreturn]] void failWith(const QTcpSocket &socket, const char *what)
{
    const QString detail = socket.error() == QAbstractSocket::UnknownSocketError ? QString::fromLatin1(what)
                                                                                 : socket.errorString();
    throw HttpTransportException(detail.toStdString(), kindOf(socket.error()));
}

[[noreturn]] void timedOut()
{
    throw HttpTransportException("the server stopped answering", Kind::TimedOut);
}

QByteArray requestHead(const HttpRequest &request, qint64 bodySize, bool secure)
{
    const QUrl &url = request.url;
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = QUrl::toAce(url.host());
    if (url.host().contains(u':'))
        host = '[' + url.host().toLatin1() + ']';
    const int port = url.port();
    if (port >= 0 && port != (secure ? 443 : 80))
        host += ':' + QByteArray::number(port);

    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &header : request.headers) {
        // A line break would end the header and start another: never sent.
        if (header.name.contains('\r') || header.name.contains('\n') || header.value.contains('\r')
            || header.value.contains('\n'))
            throw std::invalid_argument("a request header holds a line break");
        // Framing is this transport's alone.
        const QByteArray name = header.name.toLower();
        if (name == "host" || name == "content-length" || name == "connection" || name == "transfer-encoding")
            continue;
        head += header.name + ": " + header.value + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(bodySize) + "\r\nConnection: close\r\n\r\n";
    return head;
}

} // namespace

bool HttpDirectUpload::suits(const HttpRequest &request)
{
    const QString scheme = request.url.scheme();
    return request.bodySource && !request.responseSink && request.bodySource->size() >= minimumBodySize
        && (scheme == u"http" || scheme == u"https") && !request.url.host().isEmpty();
}

QCoro::Task<HttpResponse> HttpDirectUpload::send(HttpRequest request)
{
    const bool secure = request.url.scheme() == u"https";
    const std::unique_ptr<QTcpSocket> socket = secure ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    SocketEvents events(*socket);
    HttpCancellation *cancellation = request.cancellation.get();
    const auto stopIfCancelled = [cancellation] {
        if (cancellation && cancellation->isCancelled())
            throw HttpCancelledException();
    };
    // Cancelled from the caller's thread: the abort runs here, on the socket's thread, and wakes the wait.
    QObject context;
    if (cancellation)
        QObject::connect(cancellation, &HttpCancellation::cancelled, &context, [&socket] { socket->abort(); });
    stopIfCancelled();
    // The answer is taken as it arrives: a server that refuses early may close while the body is still on
    // its way, and a closed socket keeps nothing of what it had read.
    HttpAnswerReader answer;
    QObject::connect(socket.get(), &QIODevice::readyRead, &context, [&] { answer.append(socket->readAll()); });

    const quint16 port = quint16(request.url.port(secure ? 443 : 80));
    if (secure)
        static_cast<QSslSocket &>(*socket).connectToHostEncrypted(request.url.host(), port);
    else
        socket->connectToHost(request.url.host(), port);
    const auto ready = [&] {
        return secure ? static_cast<QSslSocket &>(*socket).isEncrypted()
                      : socket->state() == QAbstractSocket::ConnectedState;
    };
    while (!ready()) {
        stopIfCancelled();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            failWith(*socket, "could not connect");
        if (!co_await events.next())
            timedOut();
    }

    QIODevice &body = *request.bodySource;
    const qint64 size = body.size();
    socket->write(requestHead(request, size, secure));
    QByteArray piece(pieceSize, Qt::Uninitialized);
    qint64 queued = 0;
    const auto reportProgress = [&] {
        if (request.onProgress)
            request.onProgress(qMax<qint64>(0, queued - socket->bytesToWrite()), size);
    };
    // The server may answer (a refusal) and close before the body is through: then its answer counts. An
    // interim 1xx answer does not stop the body.
    while ((queued < size || socket->bytesToWrite() > 0) && !answer.hasFinalHead()) {
        stopIfCancelled();
        if (socket->state() != QAbstractSocket::ConnectedState)
            break;
        if (queued < size && socket->bytesToWrite() < mostQueued) {
            const qint64 read = body.read(piece.data(), qMin(pieceSize, size - queued));
            if (read <= 0)
                throw HttpTransportException("could not read the request body: " + body.errorString().toStdString(),
                                             Kind::Interrupted);
            socket->write(piece.constData(), read);
            queued += read;
            continue;
        }
        if (!co_await events.next())
            timedOut();
        reportProgress();
    }
    reportProgress();
    piece = QByteArray();

    for (;;) {
        stopIfCancelled();
        if (socket->isOpen())
            answer.append(socket->readAll());
        const bool closed = socket->state() == QAbstractSocket::UnconnectedState;
        if (std::optional<HttpResponse> complete = answer.complete(closed))
            co_return std::move(*complete);
        if (closed)
            failWith(*socket, "the connection closed before the answer was complete");
        if (!co_await events.next())
            timedOut();
    }
}

#include "http_direct_upload.moc"
