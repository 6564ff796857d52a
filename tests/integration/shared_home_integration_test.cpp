// What an ordinary machine does to the files vellumix-cli keeps: a full disk, a read-only preferences file,
// and two programs of one user at once. The real binary in processes of its own against the dev stack.

#include "support/cli_installation.h"
#include "support/devstack.h"
#include "support/devstack_test.h"
#include "support/test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace {

const QString password = QStringLiteral("geheim123");
const QString preferencesFolder = QStringLiteral(".local/share/app.vellumix/Vellumix");

class SharedHomeIntegrationTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        if (IsSkipped())
            return;
        m_email = Devstack::uniqueEmail(QStringLiteral("home"));
        m_cli = std::make_unique<CliInstallation>(*m_stack);
        m_cli->setEnvironment(QStringLiteral("VELLUMIX_PASSWORD"), password);
    }

    // Registers, connects the folder "Ablage" with `files` in it and synchronises once.
    void signUpWithFolder(int files)
    {
        const CliRun registered = m_cli->run({QStringLiteral("register"), QStringLiteral("--email"), m_email});
        ASSERT_EQ(registered.exitCode, 0) << registered;
        for (int i = 0; i < files; ++i)
            writeFile(folder() + QStringLiteral("/datei-%1.txt").arg(i), "Inhalt " + QByteArray::number(i));
        QDir().mkpath(folder());
        const CliRun added = m_cli->run({QStringLiteral("folders"), QStringLiteral("add"), folder()});
        ASSERT_EQ(added.exitCode, 0) << added;
    }

    QString folder() const { return m_cli->path(QStringLiteral("Ablage")); }
    QString preferences() const { return m_cli->path(preferencesFolder + QStringLiteral("/preferences.json")); }

    // Starts `sync` with every upload held back for a while, and returns once it is under way.
    std::unique_ptr<QProcess> startSlowSync()
    {
        m_stack->clearRequests();
        boost::json::object fault;
        fault["endpoint"] = "blob:upload";
        fault["delayMs"] = 3000;
        m_stack->addFault(fault);
        auto sync = m_cli->start({QStringLiteral("sync")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_stack->requests(QStringLiteral("/api/cloud/upload-url")).empty(); },
                                    60000))
            << "the run never started an upload";
        return sync;
    }

    static CliRun finish(QProcess &process)
    {
        CliRun run;
        if (!process.waitForFinished(120000))
            process.kill();
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QString m_email;
    std::unique_ptr<CliInstallation> m_cli;
};

TEST_F(SharedHomeIntegrationTest, AFullDiskLeavesEveryFileWholeAndNoCommandClaimsSuccess)
{
    signUpWithFolder(2);
    const QString data = m_cli->path(preferencesFolder);
    // The folder's files move onto a file system with room for them and little more.
    QTemporaryDir aside;
    QStringList names = QDir(data).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names)
        ASSERT_TRUE(QFile::copy(data + u'/' + name, aside.filePath(name)));
    if (::mount("tmpfs", QFile::encodeName(data).constData(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(data).constData(), MNT_DETACH); });
    for (const QString &name : names)
        ASSERT_TRUE(QFile::copy(aside.filePath(name), data + u'/' + name));
    {
        QFile filler(data + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush())
            ;
    }
    const QByteArray before = readFile(preferences());
    const QString full = QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: kein Speicherplatz frei.");

    const CliRun transfers = m_cli->run({QStringLiteral("transfers"), QStringLiteral("8")});
    EXPECT_NE(transfers.exitCode, 0) << transfers;
    EXPECT_TRUE(transfers.err.contains(full)) << transfers;
    EXPECT_FALSE(transfers.out.contains(QStringLiteral("Übertragungen: 8"))) << transfers;

    writeFile(folder() + QStringLiteral("/neu.txt"), "neu");
    const CliRun sync = m_cli->run({QStringLiteral("sync")});
    EXPECT_NE(sync.exitCode, 0) << sync;
    EXPECT_TRUE(sync.err.contains(full)) << sync;

    const CliRun logout = m_cli->run({QStringLiteral("logout")});
    EXPECT_NE(logout.exitCode, 0) << logout;
    EXPECT_FALSE(logout.out.contains(QStringLiteral("abgemeldet"))) << logout;

    EXPECT_EQ(readFile(preferences()), before);
    for (const QString &name : names)
        if (QFileInfo(aside.filePath(name)).size() > 0)
            EXPECT_GT(QFileInfo(data + u'/' + name).size(), 0) << name.toStdString() << " was emptied";
    const CliRun list = m_cli->run({QStringLiteral("folders"), QStringLiteral("list")});
    EXPECT_TRUE(list.out.contains(folder())) << list;

    // With room again, the next run sends the new file and nothing twice.
    QFile::remove(data + QStringLiteral("/filler"));
    const CliRun again = m_cli->run({QStringLiteral("sync")});
    EXPECT_EQ(again.exitCode, 0) << again;
    EXPECT_TRUE(again.out.contains(QStringLiteral("3 lokale Dateien, 1 hochgeladen"))) << again;
}

TEST_F(SharedHomeIntegrationTest, ADownloadIntoAReadOnlyFileSystemNamesTheUsersFileAndTheReason)
{
    const QString readOnly = m_cli->path(QStringLiteral("Schreibgeschützt"));
    QDir().mkpath(readOnly);
    if (::mount("tmpfs", QFile::encodeName(readOnly).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(readOnly).constData(), MNT_DETACH); });
    ASSERT_EQ(m_cli->run({QStringLiteral("register"), QStringLiteral("--email"), m_email}).exitCode, 0);
    ASSERT_EQ(m_cli->run({QStringLiteral("folders"), QStringLiteral("add"), readOnly}).exitCode, 0);

    CliInstallation other(*m_stack);
    other.setEnvironment(QStringLiteral("VELLUMIX_PASSWORD"), password);
    ASSERT_EQ(other.run({QStringLiteral("login"), QStringLiteral("--email"), m_email}).exitCode, 0);
    writeFile(other.path(QStringLiteral("Ablage/brief.txt")), "Hallo");
    ASSERT_EQ(other.run({QStringLiteral("folders"), QStringLiteral("add"), other.path(QStringLiteral("Ablage"))}).exitCode, 0);

    const CliRun sync = m_cli->run({QStringLiteral("sync")});
    EXPECT_EQ(sync.exitCode, 1) << sync;
    EXPECT_TRUE(sync.err.contains(QStringLiteral("brief.txt“ konnte nicht gespeichert werden: Das Laufwerk ist schreibgeschützt.")))
        << sync;
    EXPECT_FALSE(sync.err.contains(QStringLiteral(".vellumix-"))) << "the hidden file the bytes were meant for\n" << sync;
}

TEST_F(SharedHomeIntegrationTest, AReadOnlyPreferencesFileOrFolderIsNeverReportedAsSaved)
{
    if (!m_cli->runUnprivileged())
        GTEST_SKIP() << "cannot run vellumix-cli as an unprivileged user here";
    signUpWithFolder(1);
    const QByteArray before = readFile(preferences());
    ASSERT_TRUE(before.contains("vellumix_cloud_session_token_v1"));
    const QString denied = QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: keine Berechtigung zum Schreiben.");

    struct Case {
        const char *name;
        QFileDevice::Permissions file;
        QFileDevice::Permissions folder;
    };
    const QFileDevice::Permissions readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions folderAll = readWrite | QFileDevice::ExeOwner;
    for (const Case &limit : {Case{"read-only file", QFileDevice::ReadOwner, folderAll},
                              Case{"read-only folder", readWrite, QFileDevice::ReadOwner | QFileDevice::ExeOwner}}) {
        SCOPED_TRACE(limit.name);
        ASSERT_TRUE(QFile::setPermissions(preferences(), limit.file));
        ASSERT_TRUE(QFile::setPermissions(m_cli->path(preferencesFolder), limit.folder));

        const CliRun transfers = m_cli->run({QStringLiteral("transfers"), QStringLiteral("5")});
        EXPECT_EQ(transfers.exitCode, 1) << transfers;
        EXPECT_TRUE(transfers.err.contains(denied)) << transfers;
        EXPECT_FALSE(transfers.out.contains(QStringLiteral("Übertragungen: 5"))) << transfers;

        const CliRun logout = m_cli->run({QStringLiteral("logout")});
        EXPECT_NE(logout.exitCode, 0) << logout;
        EXPECT_FALSE(logout.out.contains(QStringLiteral("Du wurdest abgemeldet."))) << logout;
        EXPECT_EQ(readFile(preferences()), before);

        ASSERT_TRUE(QFile::setPermissions(m_cli->path(preferencesFolder), folderAll));
        ASSERT_TRUE(QFile::setPermissions(preferences(), readWrite));
    }
    const CliRun whoami = m_cli->run({QStringLiteral("whoami")});
    EXPECT_EQ(whoami.exitCode, 0) << "still signed in\n" << whoami;
}

TEST_F(SharedHomeIntegrationTest, ChangesMadeWhileARunIsUnderWayOutliveIt)
{
    signUpWithFolder(0);
    for (int i = 0; i < 3; ++i)
        writeFile(folder() + QStringLiteral("/neu-%1.txt").arg(i), "neu");
    std::unique_ptr<QProcess> sync = startSlowSync();

    // A second run waits for none: it says why it does not start.
    const CliRun second = m_cli->run({QStringLiteral("sync")});
    EXPECT_EQ(second.exitCode, 1) << second;
    EXPECT_TRUE(second.err.contains(QStringLiteral("Eine Synchronisierung läuft bereits."))) << second;

    const CliRun transfers = m_cli->run({QStringLiteral("transfers"), QStringLiteral("7")});
    EXPECT_EQ(transfers.exitCode, 0) << transfers;
    const CliRun removed = m_cli->run({QStringLiteral("folders"), QStringLiteral("remove"), folder()});
    EXPECT_EQ(removed.exitCode, 0) << removed;

    const CliRun first = finish(*sync);
    m_stack->clearFaults();
    EXPECT_EQ(first.exitCode, 0) << first;
    EXPECT_TRUE(m_cli->run({QStringLiteral("transfers")}).out.contains(QStringLiteral("Gleichzeitige Übertragungen: 7")));
    EXPECT_TRUE(m_cli->run({QStringLiteral("folders"), QStringLiteral("list")}).out.contains(QStringLiteral("Keine Ordner verbunden.")));
}

TEST_F(SharedHomeIntegrationTest, ASignOutDuringARunStaysASignOut)
{
    signUpWithFolder(0);
    writeFile(folder() + QStringLiteral("/neu.txt"), "neu");
    std::unique_ptr<QProcess> sync = startSlowSync();
    const CliRun logout = m_cli->run({QStringLiteral("logout")});
    EXPECT_EQ(logout.exitCode, 0) << logout;
    finish(*sync);
    m_stack->clearFaults();
    EXPECT_FALSE(readFile(preferences()).contains("vellumix_cloud_session_token_v1"));
    EXPECT_EQ(m_cli->run({QStringLiteral("whoami")}).exitCode, 1);
}

TEST_F(SharedHomeIntegrationTest, ARunningDaemonFollowsASignOutFromTheCommandLine)
{
    signUpWithFolder(1);
    std::unique_ptr<QProcess> daemon = m_cli->start({QStringLiteral("daemon")});
    QString out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            out += QString::fromUtf8(daemon->readAllStandardOutput());
            return out.contains(QStringLiteral(" in der Cloud"));
        },
        60000))
        << out.toStdString();

    const CliRun logout = m_cli->run({QStringLiteral("logout")});
    EXPECT_EQ(logout.exitCode, 0) << logout;
    // It stops on its own, without writing the session back.
    const CliRun ended = finish(*daemon);
    EXPECT_EQ(ended.exitCode, 0) << ended;
    EXPECT_TRUE(ended.out.contains(QStringLiteral("abgemeldet"))) << ended;
    EXPECT_FALSE(readFile(preferences()).contains("vellumix_cloud_session_token_v1"));
    EXPECT_EQ(m_cli->run({QStringLiteral("whoami")}).exitCode, 1);
}

} // namespace
