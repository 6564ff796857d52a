#include "net/qt_http_client.h"
#include "support/async.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gmock/gmock.h>

namespace {

// Answers every connection with one canned HTTP response once the request has fully arrived, and keeps
// the request it saw.
class CannedServer final {
public:
    explicit CannedServer(QByteArray answer, bool closeEarly = false)
        : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, closeEarly] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, closeEarly] {
                m_request += socket->readAll();
                const qsizetype end = m_request.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = m_request.left(end).toLower();
                const qsizetype at = head.indexOf("content-length: ");
                const qsizetype length = at < 0 ? 0 : head.mid(at + 16, head.indexOf("\r\n", at) - at - 16).toLongLong();
                if (m_request.size() < end + 4 + length)
                    return;
                socket->write(m_answer);
                socket->flush();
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
};

QByteArray answer(int status, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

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
