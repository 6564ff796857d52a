#include "net/http_direct_upload.h"
#include "net/qt_http_client.h"
#include "support/async.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include <gmock/gmock.h>

namespace {

// Answers every connection with one canned HTTP response once the request has fully arrived, and keeps
// the request it saw.
class CannedServer final {
public:
    // With `answerAfterHead`, the answer goes out as soon as the request's head is in, as a server refusing
    // an upload does; it then reads on until the client goes, as such a server must for the answer to arrive.
    // An `interim` answer goes out once the head is in, before the final one.
    explicit CannedServer(QByteArray answer, bool closeEarly = false, bool answerAfterHead = false,
                          QByteArray interim = {})
        : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, closeEarly, answerAfterHead, interim] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, closeEarly, answerAfterHead, interim] {
                m_request += socket->readAll();
                const qsizetype end = m_request.indexOf("\r\n\r\n");
                if (end < 0 || m_answered)
                    return;
                if (!interim.isEmpty() && !m_interimSent) {
                    m_interimSent = true;
                    socket->write(interim);
                }
                const QByteArray head = m_request.left(end).toLower();
                const qsizetype at = head.indexOf("content-length: ");
                const qsizetype length = at < 0 ? 0 : head.mid(at + 16, head.indexOf("\r\n", at) - at - 16).toLongLong();
                if (!answerAfterHead && m_request.size() < end + 4 + length)
                    return;
                m_answered = true;
                socket->write(m_answer);
                socket->flush();
                if (answerAfterHead)
                    return;
                if (closeEarly)
                    socket->abort();
                else
                    socket->disconnectFromHost();
            });
        });
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    QByteArray request() const { return m_request; }

private:
    QTcpServer m_server;
    QByteArray m_answer;
    QByteArray m_request;
    bool m_answered = false;
    bool m_interimSent = false;
};

QByteArray answer(int status, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Sends a body of `size` bytes (byte i is i % 251) as fast as the client takes it, and counts what the
// kernel accepted so far.
class StreamingServer final {
public:
    explicit StreamingServer(qint64 size) : m_size(size)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->readAll().contains("\r\n\r\n") || m_started)
                    return;
                m_started = true;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_size) + "\r\n\r\n");
                refill(socket);
            });
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64 written) {
                m_delivered += written;
                refill(socket);
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/blob").arg(m_server.serverPort())); }
    qint64 delivered() const { return m_delivered.load(); }

private:
    // Keeps a little queued in the socket, never the whole body.
    void refill(QTcpSocket *socket)
    {
        while (m_queued < m_size && socket->bytesToWrite() < (1 << 20)) {
            QByteArray piece(qMin<qint64>(256 << 10, m_size - m_queued), Qt::Uninitialized);
            for (qsizetype i = 0; i < piece.size(); ++i)
                piece[i] = char((m_queued + i) % 251);
            m_queued += piece.size();
            socket->write(piece);
        }
    }

    QTcpServer m_server;
    qint64 m_size;
    qint64 m_queued = 0;
    bool m_started = false;
    std::atomic<qint64> m_delivered{0};
};

// A disk that stalls at its first write: meanwhile the network could read the whole body into memory
// unless the transport holds back. Checks every byte.
class StallingSink final : public QIODevice {
public:
    explicit StallingSink(const StreamingServer &server) : m_server(server) { open(QIODevice::WriteOnly); }
    qint64 deliveredDuringStall = -1;
    qint64 received = 0;
    bool intact = true;
    QThread *writer = nullptr;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (deliveredDuringStall < 0) {
            writer = QThread::currentThread();
            // Waits until the sender is stuck too (or has sent everything).
            qint64 before = -1;
            while (before != m_server.delivered()) {
                before = m_server.delivered();
                QThread::msleep(300);
            }
            deliveredDuringStall = before;
        }
        for (qint64 i = 0; i < size; ++i)
            intact = intact && data[i] == char((received + i) % 251);
        received += size;
        return size;
    }

private:
    const StreamingServer &m_server;
};

// A request body on a slow disk that counts every use made of it once its owner has let it go.
class SlowBody final : public QIODevice {
public:
    explicit SlowBody(qint64 size) : m_bytes(size, 'b') { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    void letGo() { m_letGo = true; }
    int usesAfterLetGo() const { return m_usesAfterLetGo.load(); }

    qint64 size() const override { return noted(m_bytes.size()); }
    qint64 pos() const override { return noted(QIODevice::pos()); }
    bool seek(qint64 position) override { return noted(QIODevice::seek(position)); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        QThread::msleep(5);
        const qint64 at = QIODevice::pos();
        const qint64 read = qMin(maxSize, m_bytes.size() - at);
        std::memcpy(data, m_bytes.constData() + at, size_t(read));
        return noted(read);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    template <typename T>
    T noted(T result) const
    {
        if (m_letGo)
            ++m_usesAfterLetGo;
        return result;
    }

    QByteArray m_bytes;
    std::atomic_bool m_letGo{false};
    mutable std::atomic_int m_usesAfterLetGo{0};
};

// Takes every connection and reads what comes, never answering.
class SilentServer final {
public:
    SilentServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/blob").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

// Answers every request on a connection in turn and keeps the connection open, counting connections.
class KeepAliveServer final {
public:
    KeepAliveServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            ++m_connections;
            auto pending = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, pending] {
                *pending += socket->readAll();
                for (;;) {
                    const qsizetype end = pending->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = pending->left(end).toLower();
                    const qsizetype at = head.indexOf("content-length: ");
                    const qsizetype length = at < 0 ? 0 : head.mid(at + 16, head.indexOf("\r\n", at) - at - 16).toLongLong();
                    if (pending->size() < end + 4 + length)
                        return;
                    pending->remove(0, end + 4 + length);
                    socket->write("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
                }
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/blob").arg(m_server.serverPort())); }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

// Small requests and small uploads one after another reuse their connection instead of paying for a new
// one each time; many at once are not held to six connections, as one network manager would hold them.
TEST(QtHttpClient, ConnectionsAreKeptAliveAndReused)
{
    KeepAliveServer server;
    QtHttpClient client;
    for (int i = 0; i < 20; ++i) {
        HttpRequest request;
        request.method = "POST";
        request.url = server.url();
        request.body = "{}";
        EXPECT_EQ(await(client.send(std::move(request))).status, 201);
    }
    EXPECT_EQ(server.connections(), 1);

    const QByteArray bytes(4096, 'x');
    for (int i = 0; i < 20; ++i) {
        QBuffer body;
        body.setData(bytes);
        body.open(QIODevice::ReadOnly);
        HttpRequest put;
        put.method = "PUT";
        put.url = server.url();
        put.bodySource = &body;
        EXPECT_EQ(await(client.send(std::move(put))).status, 201);
    }
    EXPECT_EQ(server.connections(), 2) << "the transfer thread keeps a connection of its own";

    std::vector<QCoro::Task<HttpResponse>> together;
    for (int i = 0; i < 12; ++i) {
        HttpRequest request;
        request.method = "POST";
        request.url = server.url();
        request.body = "{}";
        together.push_back(client.send(std::move(request)));
    }
    for (QCoro::Task<HttpResponse> &task : together)
        EXPECT_EQ(await(std::move(task)).status, 201);
    // More than the six one manager opens to a host, and never one per request beyond those.
    EXPECT_GT(server.connections(), 2 + 6);
    EXPECT_LE(server.connections(), 2 + 12);
}

} // namespace

TEST(QtHttpClient, StreamedDownloadHoldsNoMoreThanItsReadBuffer)
{
    // Far more than the read buffer plus what the kernel's socket buffers take.
    const qint64 size = 192 << 20;
    StreamingServer server(size);
    QtHttpClient client;
    StallingSink sink(server);
    HttpRequest get;
    get.url = server.url();
    get.responseSink = &sink;
    const HttpResponse response = await(client.send(get));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(sink.received, size);
    EXPECT_TRUE(sink.intact);
    // The bytes go to disk on a thread of their own, never on the caller's (the UI thread).
    EXPECT_NE(sink.writer, QThread::currentThread());
    // While the disk stalled, what left the sender fits the read buffer and the kernel's socket buffers
    // (a few MB on loopback), not the body.
    EXPECT_LT(sink.deliveredDuringStall, QtHttpClient::readBufferSize + (32 << 20));
}

TEST(QtHttpClient, SendsHeadersAndBodyAndReadsAnyStatus)
{
    for (int status : {200, 401, 500}) {
        CannedServer server(answer(status, R"({"ok":true})"));
        QtHttpClient client;
        HttpRequest request;
        request.method = "POST";
        request.url = server.url("/api/x");
        request.setHeader("Authorization", "Bearer t");
        request.body = R"({"a":1})";
        const HttpResponse response = await(client.send(request));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, R"({"ok":true})");
        EXPECT_EQ(response.header("content-type"), "application/json");
        EXPECT_THAT(server.request().toStdString(), testing::StartsWith("POST /api/x HTTP/1.1"));
        EXPECT_THAT(server.request().toStdString(), testing::HasSubstr("Authorization: Bearer t"));
        EXPECT_THAT(server.request().toStdString(), testing::EndsWith(R"({"a":1})"));
    }
}

// An answer kept in memory arrives whole also when it is many times the piece the network hands over at
// once, with its size announced or not.
TEST(QtHttpClient, ALargeAnswerKeptInMemoryArrivesWhole)
{
    QByteArray body(6 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char('a' + i % 23);
    const QByteArray unannounced = "HTTP/1.1 200 X\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body;
    for (const QByteArray &text : {answer(200, body), unannounced}) {
        CannedServer server(text);
        QtHttpClient client;
        HttpRequest request;
        request.url = server.url("/api/cloud/files");
        const HttpResponse response = await(client.send(request));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body.size(), body.size());
        EXPECT_TRUE(response.body == body);
    }
}

TEST(QtHttpClient, StreamsBodiesThroughDevicesOnSuccessOnly)
{
    CannedServer ok(answer(200, "blob bytes"));
    QtHttpClient client;
    QBuffer source;
    source.setData("upload bytes");
    source.open(QIODevice::ReadOnly);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    qint64 lastDone = 0;
    HttpRequest put;
    put.method = "PUT";
    put.url = ok.url("/blob");
    put.bodySource = &source;
    put.responseSink = &sink;
    put.onProgress = [&](qint64 done, qint64) { lastDone = std::max(lastDone, done); };
    const HttpResponse response = await(client.send(put));
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(sink.data(), "blob bytes");
    EXPECT_THAT(ok.request().toStdString(), testing::EndsWith("upload bytes"));
    EXPECT_GT(lastDone, 0);

    CannedServer missing(answer(404, "no such blob"));
    QBuffer untouched;
    untouched.open(QIODevice::WriteOnly);
    HttpRequest get;
    get.url = missing.url("/blob");
    get.responseSink = &untouched;
    const HttpResponse refused = await(client.send(get));
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "no such blob");
    EXPECT_TRUE(untouched.data().isEmpty());
}

TEST(QtHttpClient, FailsWithoutACompleteAnswer)
{
    QtHttpClient client;
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    HttpRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_THROW(await(client.send(refused)), HttpTransportException);

    // The status line and half the promised body arrive, then the connection drops.
    CannedServer truncated("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part", true);
    HttpRequest download;
    download.url = truncated.url("/blob");
    EXPECT_THROW(await(client.send(download)), HttpTransportException);
}

// Large bodies go over a connection of their own (Qt's stack hands them between threads in small pieces):
// the same request on the wire, any status an answer, whatever its framing, and the same failures.
TEST(QtHttpClient, LargeUploadsGoDirectlyWithTheSameRequestAndAnswers)
{
    QByteArray bytes(HttpDirectUpload::minimumBodySize + 12345, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 251);
    QtHttpClient client;
    const auto put = [&](const QUrl &url, QBuffer &source, qint64 *lastDone = nullptr) {
        source.setData(bytes);
        source.open(QIODevice::ReadOnly);
        HttpRequest request;
        request.method = "PUT";
        request.url = url;
        request.setHeader("x-ms-blob-type", "BlockBlob");
        request.bodySource = &source;
        if (lastDone)
            request.onProgress = [lastDone](qint64 done, qint64) { *lastDone = std::max(*lastDone, done); };
        return client.send(request);
    };

    CannedServer created(answer(201, ""));
    QBuffer source;
    qint64 lastDone = 0;
    QUrl url = created.url(QStringLiteral("/c/blob"));
    url.setQuery(QStringLiteral("sig=a%2Bb%3D&sp=cw"));
    const HttpResponse response = await(put(url, source, &lastDone));
    EXPECT_EQ(response.status, 201);
    const QByteArray wire = created.request();
    const qsizetype headEnd = wire.indexOf("\r\n\r\n");
    const QByteArray head = wire.left(headEnd);
    EXPECT_TRUE(head.startsWith("PUT /c/blob?sig=a%2Bb%3D&sp=cw HTTP/1.1\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nx-ms-blob-type: BlockBlob")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nContent-Length: " + QByteArray::number(bytes.size()))) << head.constData();
    EXPECT_TRUE(head.contains(QStringLiteral("\r\nHost: 127.0.0.1:%1").arg(url.port()).toLatin1())) << head.constData();
    EXPECT_TRUE(wire.mid(headEnd + 4) == bytes) << "the body arrives whole and in order";
    EXPECT_EQ(lastDone, bytes.size());

    CannedServer refusing(answer(403, "<Error>AuthorizationFailure</Error>"), false, true);
    QBuffer refused;
    const HttpResponse refusal = await(put(refusing.url(QStringLiteral("/blob")), refused));
    EXPECT_EQ(refusal.status, 403);
    EXPECT_EQ(refusal.body, "<Error>AuthorizationFailure</Error>");

    // An interim answer while the body is on its way does not stop it.
    CannedServer continuing(answer(201, ""), false, false, "HTTP/1.1 100 Continue\r\n\r\n");
    QBuffer continued;
    EXPECT_EQ(await(put(continuing.url(QStringLiteral("/blob")), continued)).status, 201);
    EXPECT_TRUE(continuing.request().endsWith(bytes.right(100))) << "the whole body went";

    CannedServer chunked("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x=1\r\npedia\r\n0\r\n\r\n");
    QBuffer chunkedSource;
    const HttpResponse decoded = await(put(chunked.url(QStringLiteral("/blob")), chunkedSource));
    EXPECT_EQ(decoded.status, 201);
    EXPECT_EQ(decoded.body, "Wikipedia");

    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    QBuffer unsent;
    try {
        await(put(QUrl(QStringLiteral("http://127.0.0.1:%1/blob").arg(port)), unsent));
        ADD_FAILURE() << "no failure";
    } catch (const HttpTransportException &error) {
        EXPECT_EQ(error.kind(), HttpTransportException::Kind::Unreachable);
    }

    CannedServer cut("HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\nonly a part", true);
    QBuffer cutSource;
    EXPECT_THROW(await(put(cut.url(QStringLiteral("/blob")), cutSource)), HttpTransportException);

    CannedServer garbage("SSH-2.0-OpenSSH\r\n\r\n");
    QBuffer garbageSource;
    EXPECT_THROW(await(put(garbage.url(QStringLiteral("/blob")), garbageSource)), HttpTransportException);
}

TEST(QtHttpClient, ALargeUploadEndsWhenCancelled)
{
    // A server that takes the head and never answers; the caller cancels once bytes are moving.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    QList<QTcpSocket *> peers;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { peers.append(silent.nextPendingConnection()); });
    QBuffer source;
    source.setData(QByteArray(HttpDirectUpload::minimumBodySize * 4, 'x'));
    source.open(QIODevice::ReadOnly);
    auto cancellation = std::make_shared<HttpCancellation>();
    HttpRequest request;
    request.method = "PUT";
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/blob").arg(silent.serverPort()));
    request.bodySource = &source;
    request.cancellation = cancellation;
    request.onProgress = [cancellation](qint64 done, qint64) {
        if (done > 0)
            cancellation->cancel();
    };
    QTimer::singleShot(5000, [cancellation] { cancellation->cancel(); });
    QtHttpClient client;
    EXPECT_THROW(await(client.send(request)), HttpCancelledException);
}

// Once a send has ended, however, its body is left alone and its owner may destroy it, while Qt's network
// stack may still have work queued for the request (a start, a call for more bytes).
TEST(QtHttpClient, ACancelledUploadLeavesItsBodyAloneOnceEnded)
{
    SilentServer silent;
    QtHttpClient client;
    for (const bool beforeSend : {true, false}) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << (beforeSend ? "cancelled before the send" : "cancelled while the body goes")
                                            << ", round " << round);
            auto body = std::make_unique<SlowBody>(2 << 20);
            auto cancellation = std::make_shared<HttpCancellation>();
            HttpRequest request;
            request.method = "PUT";
            request.url = silent.url();
            request.bodySource = body.get();
            request.cancellation = cancellation;
            if (beforeSend)
                cancellation->cancel();
            else
                request.onProgress = [cancellation](qint64 done, qint64) {
                    if (done > 0)
                        cancellation->cancel();
                };
            QTimer::singleShot(10000, cancellation.get(), [cancellation] { cancellation->cancel(); });
            EXPECT_THROW(await(client.send(request)), HttpCancelledException);
            body->letGo();
            processEventsUntil([] { return false; }, 300);
            EXPECT_EQ(body->usesAfterLetGo(), 0);
            // Under AddressSanitizer a use after this shows too.
            body.reset();
            processEventsUntil([] { return false; }, 50);
        }
    }
}

// For a program on its way out: what is in flight ends, and what comes later does not start.
TEST(QtHttpClient, CancelAllEndsRequestsInFlightAndRefusesLaterOnes)
{
    SilentServer silent;
    QtHttpClient client;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    HttpRequest small;
    small.url = silent.url();
    HttpRequest download = small;
    download.responseSink = &sink;
    QTimer::singleShot(300, [&client] { client.cancelAll(); });
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(await(client.send(small)), HttpCancelledException);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_THROW(await(client.send(download)), HttpCancelledException);
    EXPECT_THROW(await(client.send(small)), HttpCancelledException);
}
