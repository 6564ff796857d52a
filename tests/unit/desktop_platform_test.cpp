// The desktop integration's platform parts on Linux, each against the real thing: local sockets, an XDG
// autostart folder, and a private session bus with a stand-in notification server.

#include "app/single_instance.h"
#include "platform/linux/linux_desktop_notifier.h"
#include "platform/linux/linux_login_start.h"
#include "services/vellumix_autostart_service.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The first instance runs in a thread of its own, as it would in its own process: the second one waits
// for its answer.
TEST(SingleInstanceTest, ASecondStartHandsOverToTheRunningOneAndEnds)
{
    // A fresh id in the scope keeps this test apart from parallel or earlier runs, whose server
    // names would otherwise be the same.
    const QString scope = QStringLiteral("/home/test-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    QThread thread;
    thread.start();
    auto *first = new SingleInstance(scope);
    first->moveToThread(&thread);
    QAtomicInt activations = 0;
    // The direct connection runs the lambda in the thread that emits the signal, while the test
    // thread polls the counter, so the counter has to be atomic.
    QObject::connect(first, &SingleInstance::activationRequested, first, [&activations] { activations.ref(); },
                     Qt::DirectConnection);
    bool claimed = false;
    // The claim runs in the thread the object was moved to, because Qt sockets and servers belong
    // to the thread that uses them. The blocking call also makes sure that "claimed" is written
    // before it is read.
    QMetaObject::invokeMethod(first, [&] { claimed = first->claim(); }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(claimed);

    SingleInstance second(scope);
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations.loadRelaxed() == 1; }, 5000));

    // Another user (or profile) is not handed over.
    SingleInstance other(scope + QStringLiteral("-other"));
    EXPECT_TRUE(other.claim());

    // The object is deleted in its own thread while that thread's event loop still runs. After
    // quit() the blocking call would find no loop to serve it and would wait for ever.
    QMetaObject::invokeMethod(first, [first] { delete first; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    // The running one is gone: the next start runs.
    SingleInstance next(scope);
    EXPECT_TRUE(next.claim());
}

TEST(SingleInstanceTest, ANameLeftOverFromACrashDoesNotKeepTheNextStartOut)
{
    const QString scope = QStringLiteral("/home/crash-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    SingleInstance probe(scope);
    // A socket file without a server behind it, as a killed process leaves it.
    const QString stale = QDir::temp().filePath(probe.serverName());
    QFile::remove(stale);
    {
        // Binding makes the socket file, and closing the descriptor does not remove it. Without
        // listen() nobody can answer there, so a later connection attempt is refused.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(stale);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFile::exists(stale));
    EXPECT_TRUE(probe.claim());
    SingleInstance second(scope);
    EXPECT_FALSE(second.claim());
}

TEST(LinuxLoginStartTest, AutostartEntryIsOffByDefaultAndSwitchesBothWays)
{
    QTemporaryDir config;
    // Sends the autostart folder into the temporary directory, so the user's own entries are not
    // touched. It is set before the LinuxLoginStart is made and removed at the end for the tests
    // that follow.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    LinuxLoginStart start(QStringLiteral("/opt/Vellumix Desktop/vellumix"));
    VellumixAutostartService service(&start);
    QSignalSpy changed(&service, &VellumixAutostartService::changed);
    EXPECT_FALSE(service.isEnabled());

    EXPECT_TRUE(service.setEnabled(true));
    EXPECT_TRUE(service.isEnabled());
    EXPECT_EQ(changed.size(), 1);
    QFile entry(config.filePath(QStringLiteral("autostart/app.vellumix.Vellumix.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    entry.close();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/Vellumix Desktop/vellumix\" --background\n"))) << text.toStdString();

    // Switched off in the desktop's own settings.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    // The entry was changed behind the service's back, so it has to read the file again before
    // isEnabled() can tell.
    service.refresh();
    EXPECT_FALSE(service.isEnabled());

    EXPECT_TRUE(service.setEnabled(false));
    EXPECT_FALSE(entry.exists());
    EXPECT_FALSE(service.isEnabled());
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(LinuxLoginStartTest, ExecArgumentsAreQuotedAndEscaped)
{
    // Two layers of escaping meet here. Inside the quotes a backslash goes before $, ", ` and the
    // backslash itself, and the string form of the entry then doubles each backslash. So $ gets
    // two backslashes before it, one backslash becomes four, and % is doubled because a single one
    // starts a field code.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("/usr/lib/vellumix/vellumix"), QStringLiteral("\"/usr/lib/vellumix/vellumix\"")},
        {QStringLiteral("/home/a b/vellumix"), QStringLiteral("\"/home/a b/vellumix\"")},
        {QStringLiteral("/home/$USER/100%/v\"x`y"), QStringLiteral("\"/home/\\\\$USER/100%%/v\\\\\"x\\\\`y\"")},
        {QStringLiteral("/home/back\\slash/v"), QStringLiteral("\"/home/back\\\\\\\\slash/v\"")},
    };
    for (const auto &[path, quoted] : cases)
        EXPECT_EQ(LinuxLoginStart::quoteExecArgument(path), quoted) << path.toStdString();
}

// A stand-in for the desktop's notification server, on a private bus.
class NotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList received;

public Q_SLOTS:
    // Qt exports the slot under its C++ name and argument types, so both have to match the Notify
    // call of the notification interface. With another type or order the call would not find it.
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(actions);
        Q_UNUSED(timeout);
        received.append(QStringList{appName, icon, summary, body, hints.value(QStringLiteral("desktop-entry")).toString()}
                            .join(u'|'));
        // The size after the append is the id, so ids start at 1 and a reply of 0 never occurs.
        return uint(received.size());
    }
};

TEST(LinuxDesktopNotifierTest, SendsOneNotificationToTheSessionBusService)
{
    QProcess bus;
    // The daemon prints its address on standard output, where the test reads it. Without forking
    // it stays this process's child, so terminate() reaches it.
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted(5000))
        GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, 5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();

    QDBusConnection serverBus = QDBusConnection::connectToBus(address, QStringLiteral("server"));
    ASSERT_TRUE(serverBus.isConnected());
    NotificationServer server;
    // The object is registered before the service name, so whoever finds the name also finds the
    // object behind it.
    ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    LinuxDesktopNotifier notifier(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    EXPECT_TRUE(notifier.notify(QStringLiteral("Synchronisierung fehlgeschlagen"),
                                QStringLiteral("Cloud-Dateien <b>nicht</b> geladen & gespeichert")));
    // The server object lives in this thread and is called through its event loop, so the test
    // processes events until the call has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received.size() == 1; }, 5000));
    // The body arrives with <, > and & escaped, because notification servers may read it as
    // markup: "<b>" would otherwise turn into bold text and not be shown as written.
    EXPECT_EQ(server.received.first(),
              QStringLiteral("Vellumix|app.vellumix.Vellumix|Synchronisierung fehlgeschlagen|"
                             "Cloud-Dateien &lt;b&gt;nicht&lt;/b&gt; geladen &amp; gespeichert|app.vellumix.Vellumix"));

    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    bus.terminate();
    bus.waitForFinished();
    // Without a bus there is nothing to notify through.
    LinuxDesktopNotifier offline(QDBusConnection::connectToBus(address, QStringLiteral("gone")));
    // The address is that of the bus that has just ended, so the connection is not open and
    // notify() reports false.
    EXPECT_FALSE(offline.notify(QStringLiteral("a"), QStringLiteral("b")));
}

} // namespace

#include "desktop_platform_test.moc"
