// vellumix-cli cut short: a transfer that fails ends the others of its run without bringing the program
// down, and SIGINT or SIGTERM end `sync` and `daemon` within moments whatever a request is doing, the
// preferences kept.

#include "support/cli_installation.h"
#include "support/devstack.h"
#include "support/devstack_test.h"
#include "support/test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// Runs the command line client as a child process against the dev stack and judges it from
// outside, by exit code, output and the state it leaves on disk. The fixture registers an account
// and connects one folder, and both tests loop over a table of cases on that single installation.
// The first puts a cause of failure in place, syncs, removes it and syncs again. The second holds
// a request open with a delay fault, waits until the stack has recorded it, sends the signal and
// times the exit. Since rounds share account and folder, each has to leave them usable for the
// next.
const QString password = QStringLiteral("geheim123");

// The one preferences file below `home`, parsed; a failure says what is wrong with it.
::testing::AssertionResult preferencesParse(const QString &home)
{
    // QDir::Hidden also makes the iterator descend into hidden directories such as `.local`. Only
    // the first match is examined.
    QDirIterator it(home, {QStringLiteral("preferences.json")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return ::testing::AssertionFailure() << "no preferences file";
    const QByteArray bytes = readFile(it.next());
    boost::system::error_code error;
    // With an error code passed in, bad JSON is reported instead of thrown. The object check is
    // still needed because a bare number or array parses without error. The view borrows from
    // `bytes`, which outlives the call.
    const auto value = boost::json::parse(std::string_view(bytes.constData(), size_t(bytes.size())), error);
    if (error || !value.is_object())
        return ::testing::AssertionFailure() << "damaged: " << bytes.left(200).toStdString();
    return ::testing::AssertionSuccess();
}

class CliInterruptionTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        // A skip in the base set-up only returns from that function, so this one has to stop by
        // itself before it uses the stack.
        if (IsSkipped())
            return;
        m_cli = std::make_unique<CliInstallation>(*m_stack);
        // Set before the first command, so that `register` and the later runs find the password
        // without it appearing among their arguments.
        m_cli->setEnvironment(QStringLiteral("VELLUMIX_PASSWORD"), password);
        const CliRun registered =
            m_cli->run({QStringLiteral("register"), QStringLiteral("--email"), Devstack::uniqueEmail(QStringLiteral("cut"))});
        // A fatal failure during SetUp keeps the test body from running, so no test starts without
        // an account.
        ASSERT_EQ(registered.exitCode, 0) << registered;
        m_folder = m_cli->path(QStringLiteral("Ablage"));
        QDir().mkpath(m_folder);
        const CliRun added = m_cli->run({QStringLiteral("folders"), QStringLiteral("add"), m_folder});
        ASSERT_EQ(added.exitCode, 0) << added;
    }

    // Files for a run to upload, large enough to be on their way together.
    void writeNewFiles(const QString &stem, int count = 5) const
    {
        // Size and fill byte both vary with the index, so no two files of one call have equal
        // content: index 0 is 300000 times 'a', index 4 is 300004 times 'e'.
        for (int i = 0; i < count; ++i)
            writeFile(QDir(m_folder).filePath(QStringLiteral("%1-%2.bin").arg(stem).arg(i)), QByteArray(300000 + i, 'a' + char(i)));
    }

    // Signed in, the folder connected, and the preferences file whole.
    void expectStateKept() const
    {
        // Read straight from disk before `status` runs, so the check sees what the interrupted
        // command left behind.
        EXPECT_TRUE(preferencesParse(m_cli->path(QString())));
        const CliRun status = m_cli->run({QStringLiteral("status"), QStringLiteral("--json")});
        ASSERT_NE(status.exitCode, -1) << status;
        const boost::json::object state = status.json();
        // `at` throws when a member is missing, which the test framework reports as a failure.
        EXPECT_TRUE(state.at("account").at("signedIn").as_bool()) << status;
        EXPECT_EQ(state.at("sync").at("folders").as_array().size(), 1u) << status;
    }

    std::unique_ptr<CliInstallation> m_cli;
    QString m_folder;
};

TEST_F(CliInterruptionTest, AFailedTransferEndsTheOthersOfItsRunWithoutACrash)
{
    struct Case {
        const char *name;
        // Puts the cause in place and answers what takes it away again.
        std::function<std::function<void()>()> cause;
    };
    const QList<Case> cases{
        {"a file whose name is not UTF-8",
         [&] {
             // The raw byte 0xE9 followed by a dot is no valid UTF-8 sequence. The path is
             // therefore built as bytes and opened with POSIX calls, as a QString could not carry
             // that name.
             const QByteArray path = QFile::encodeName(m_folder) + "/caf\xe9.txt";
             const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             EXPECT_GE(fd, 0);
             EXPECT_EQ(::write(fd, "x", 1), 1);
             ::close(fd);
             // The path is captured by copy because the local variable is gone by the time the
             // returned function runs.
             return [path] { ::unlink(path.constData()); };
         }},
        {"upload-complete answering 500 once",
         [&] {
             // Limited to one answer, so a single completion fails while the other uploads of the
             // batch meet a working service.
             m_stack->addFault({{"endpoint", "/api/cloud/upload-complete"}, {"status", 500}, {"times", 1}});
             return [&] { m_stack->clearFaults(); };
         }},
        // Last: from here on the commands run without root's power to read any file.
        {"a file that cannot be read",
         [&] {
             EXPECT_TRUE(m_cli->runUnprivileged());
             const QString path = QDir(m_folder).filePath(QStringLiteral("gesperrt.txt"));
             writeFile(path, "geheim");
             // Clears the owner's read permission too. Removing the file later still works, as
             // that depends on the directory's permissions and not on the file's.
             QFile::setPermissions(path, {});
             return [path] { QFile::remove(path); };
         }},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh names give the run other transfers beside the failing one, even if earlier rounds
        // have uploaded theirs: round 1 writes runde1-0.bin to runde1-4.bin.
        writeNewFiles(QStringLiteral("runde%1").arg(++round));
        const std::function<void()> takeAway = c.cause();
        const CliRun failed = m_cli->run({QStringLiteral("sync")});
        // A run may fail, or end with a note on what it skipped, with its message; the program must not crash.
        EXPECT_TRUE(failed.exitCode == 0 || failed.exitCode == 1 || failed.exitCode == 3) << failed;
        if (failed.exitCode != 0)
            EXPECT_FALSE(failed.err.trimmed().isEmpty()) << failed;

        takeAway();
        // Uses the same installation and folder, so it also shows that the failed run left nothing
        // behind that blocks a later one.
        const CliRun next = m_cli->run({QStringLiteral("sync")});
        EXPECT_EQ(next.exitCode, 0) << "without the cause the next run goes through\n" << next;
    }
}

TEST_F(CliInterruptionTest, SignalsEndSyncAndDaemonWithinMomentsWhateverARequestIsDoing)
{
    struct Case {
        const char *command;
        int signal;
        // The fault and the request log name the same request differently: the fault "blob:upload"
        // shows up as a path starting with /__admin/blob/upload/. Hence the two fields.
        const char *hangingEndpoint; // a fault's endpoint
        QString hangingPath;         // the start of the path of the request that hangs
        // An interrupted `sync` follows the shell convention of 128 plus the signal number, 128 +
        // 15 = 143 for SIGTERM and 128 + 2 = 130 for SIGINT. For `daemon` a signal is the regular
        // way to stop, so 0 is expected.
        int exitCode;
        bool twice = false;
    };
    const QList<Case> cases{
        {"sync", SIGTERM, "/api/cloud/files", QStringLiteral("/api/cloud/files"), 143},
        {"sync", SIGINT, "blob:upload", QStringLiteral("/__admin/blob/upload/"), 130},
        {"sync", SIGTERM, "blob:upload", QStringLiteral("/__admin/blob/upload/"), 143, true},
        {"daemon", SIGTERM, "blob:upload", QStringLiteral("/__admin/blob/upload/"), 0},
        {"daemon", SIGINT, "/api/cloud/files", QStringLiteral("/api/cloud/files"), 0},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << (c.signal == SIGINT ? "SIGINT" : "SIGTERM")
                                        << (c.twice ? " twice" : "") << ", hanging " << c.hangingEndpoint);
        writeNewFiles(QStringLiteral("signal%1").arg(++round), 2);
        m_stack->clearFaults();
        // A request recorded in an earlier round would satisfy the wait below at once, before this
        // round's process has sent anything.
        m_stack->clearRequests();
        // The delay of 60 s is far beyond the 5 s allowed for the exit, so the process can only
        // pass by abandoning the request.
        m_stack->addFault({{"endpoint", c.hangingEndpoint}, {"delayMs", 60000}});

        const std::unique_ptr<QProcess> process = m_cli->start({QString::fromLatin1(c.command)});
        // Also stops waiting when the process has ended early, instead of using up the full
        // minute. The assertion below then tells the two outcomes apart by the process state.
        const bool hanging = QTest::qWaitFor(
            [&] {
                for (const auto &request : m_stack->requests())
                    if (QString::fromStdString(std::string(request.at("path").as_string())).startsWith(c.hangingPath))
                        return true;
                return process->state() == QProcess::NotRunning;
            },
            60000);
        ASSERT_TRUE(hanging && process->state() == QProcess::Running)
            << process->readAllStandardOutput().toStdString() << process->readAllStandardError().toStdString();
        QTest::qWait(200); // well inside the request

        QElapsedTimer timer;
        timer.start();
        ::kill(pid_t(process->processId()), c.signal);
        // The second signal follows at once, while the first may still be in handling. The exit
        // code must stay the same, but the closing message is not demanded then.
        if (c.twice)
            ::kill(pid_t(process->processId()), c.signal);
        const bool ended = process->waitForFinished(5000);
        const qint64 tookMs = timer.elapsed();
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        const QString err = QString::fromUtf8(process->readAllStandardError());
        // A process that ignored the signal is killed and reaped, so it cannot run on into the
        // next round.
        if (!ended) {
            process->kill();
            process->waitForFinished();
        }
        EXPECT_TRUE(ended) << "still running after " << tookMs << " ms\n" << out.toStdString() << err.toStdString();
        // QProcess reports a death by signal as CrashExit, so NormalExit shows that the program
        // caught the signal and exited by itself.
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), c.exitCode) << out.toStdString() << err.toStdString();
        if (!c.twice && QString::fromLatin1(c.command) == u"daemon")
            EXPECT_TRUE(out.contains(QStringLiteral("Beendet."))) << out.toStdString();
        if (!c.twice && QString::fromLatin1(c.command) == u"sync")
            EXPECT_TRUE(err.contains(QStringLiteral("Synchronisierung abgebrochen."))) << err.toStdString();

        // Removed before the state check, whose `status` command could otherwise run into the same
        // delay.
        m_stack->clearFaults();
        expectStateKept();
    }
}

} // namespace
