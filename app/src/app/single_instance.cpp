#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

constexpr int handOverTimeoutMs = 1000;
const QByteArray activateRequest = QByteArrayLiteral("activate\n");

} // namespace

SingleInstance::SingleInstance(const QString &scope, QObject *parent) : QObject(parent)
{
    const QByteArray digest = QCryptographicHash::hash(scope.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    m_name = QStringLiteral("vellumix-desktop-") + QString::fromLatin1(digest);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim()
{
    if (m_server)
        return true;
    if (askRunningInstance())
        return false;
    if (listen())
        return true;
    // Someone else may have started listening meanwhile; otherwise the name is left over from a crash.
    if (askRunningInstance())
        return false;
    QLocalServer::removeServer(m_name);
    listen();
    // Without a server this process still runs: a second window is better than none.
    return true;
}

bool SingleInstance::askRunningInstance() const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(handOverTimeoutMs))
        return false;
    socket.write(activateRequest);
    socket.waitForBytesWritten(handOverTimeoutMs);
    // The answer says the request arrived before this process goes away.
    socket.waitForReadyRead(handOverTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_name))
        return false;
    connect(server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->readAll().contains(activateRequest.trimmed()))
                    return;
                socket->write("ok\n");
                Q_EMIT activationRequested();
            });
        }
    });
    m_server = std::move(server);
    return true;
}
