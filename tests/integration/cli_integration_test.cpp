// vellumix-cli as a user runs it: the built binary in processes of its own, each "installation" with a
// private HOME, against the dev stack.

#include "services/local_change_trigger.h"
#include "support/account_installation.h"
#include "support/async.h"
#include "support/cli_installation.h"
#include "support/devstack.h"
#include "support/devstack_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString password = QStringLiteral("geheim123");

// What a running daemon printed so far: one line per finished run.
struct DaemonOutput {
    QString out;
    QString err;

    // Takes what has arrived since the last call and appends it, so both texts hold the whole
    // output since the process started.
    void readFrom(QProcess &process)
    {
        out += QString::fromUtf8(process.readAllStandardOutput());
        err += QString::fromUtf8(process.readAllStandardError());
    }
    // Counts the finished runs by a phrase of their summary line. The number is a total since the
    // daemon's start, not since the last read.
    qsizetype runs() const { return out.count(QStringLiteral(" in der Cloud")); }
};

// Lets a failed check print both channels of the daemon through googletest.
std::ostream &operator<<(std::ostream &stream, const DaemonOutput &output)
{
    return stream << "stdout: " << output.out.toStdString() << "\nstderr: " << output.err.toStdString();
}

// Waits until the daemon has reported at least this many runs in total. To wait for one more run
// after the first, pass 2, not 1. qWaitFor keeps events going, which QProcess needs to receive
// output. On a timeout it returns false, and what was read stays in output for the failure
// message.
bool waitForRuns(QProcess &process, DaemonOutput &output, qsizetype runs, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            output.readFrom(process);
            return output.runs() >= runs;
        },
        timeoutMs);
}

// Asks the daemon to end and gives it 30 s before killing it. The last read comes after that,
// because the daemon's closing words are printed while it shuts down.
void stopDaemon(QProcess &process, DaemonOutput &output)
{
    process.terminate();
    if (!process.waitForFinished(30000))
        process.kill();
    output.readFrom(process);
}

// Creates missing parent folders and replaces the content of an existing file. The bytes are on
// disk when the function returns, as the QFile closes at its end. A failed ASSERT ends only this
// helper, not the test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened yields a marker text, so that a comparison can tell it from an
// empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Reads one number of the last run from the JSON state. at() throws when a key is missing, so an
// absent result fails the test instead of passing for 0.
std::int64_t counter(const boost::json::object &state, const char *name)
{
    return state.at("sync").at("lastResult").at(name).as_int64();
}

// Gives each test a fresh account and two separate installations. The first is signed in by
// registering; the second stays signed out until a test calls login(), so it can stand for another
// device of the same user or for a stranger.
class CliIntegrationTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        if (IsSkipped())
            return;
        m_email = Devstack::uniqueEmail(QStringLiteral("cli"));
        m_first = std::make_unique<CliInstallation>(*m_stack);
        m_second = std::make_unique<CliInstallation>(*m_stack);
        // Registering also signs the first installation in, which is why the tests use it without
        // a login.
        const CliRun registered = m_first->run({QStringLiteral("register"), QStringLiteral("--email"), m_email,
                                                QStringLiteral("--name"), QStringLiteral("Ada")},
                                               password);
        ASSERT_EQ(registered.exitCode, 0) << registered;
    }

    // Hands the result back unchecked, because one test wants the login to fail. The password is
    // passed apart from the arguments: on the command line it is refused as a usage error.
    CliRun login(const CliInstallation &installation, const QString &secret = password) const
    {
        return installation.run({QStringLiteral("login"), QStringLiteral("--email"), m_email}, secret);
    }

    QString m_email;
    std::unique_ptr<CliInstallation> m_first;
    std::unique_ptr<CliInstallation> m_second;
};

TEST_F(CliIntegrationTest, RefusesWrongPasswordAndUsageErrorsWithTheirExitCodes)
{
    // The second installation has never been signed in, so the whoami at the end shows the effect
    // of this login alone.
    const CliRun wrong = login(*m_second, QStringLiteral("falsch999"));
    EXPECT_EQ(wrong.exitCode, 1) << wrong;
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("E-Mail oder Passwort ist falsch."))) << wrong;

    struct Case {
        QStringList arguments;
        const char *why;
    };
    // A command line the program cannot accept ends with 2, unlike the 1 of the refused login
    // above. The first two cases are refused although the address is right, because the password
    // stands among the arguments. The third is complete but for the password, which the loop does
    // not supply.
    const QList<Case> usageErrors{
        {{QStringLiteral("login"), QStringLiteral("--email"), m_email, QStringLiteral("--password"), QStringLiteral("x")},
         "password as an argument"},
        {{QStringLiteral("login"), QStringLiteral("--email"), m_email, QStringLiteral("--password=x")}, "password inline"},
        {{QStringLiteral("login"), QStringLiteral("--email"), m_email}, "no password at all"},
        {{QStringLiteral("login")}, "no e-mail"},
        {{QStringLiteral("frobnicate")}, "unknown command"},
        {{QStringLiteral("folders")}, "folders without subcommand"},
        {{QStringLiteral("folders"), QStringLiteral("add")}, "folders add without path"},
        {{}, "nothing"},
    };
    for (const Case &usage : usageErrors) {
        const CliRun run = m_second->run(usage.arguments);
        EXPECT_EQ(run.exitCode, 2) << usage.why << "\n" << run;
        // The complaint must not go to standard output, where a script would take it for a result.
        EXPECT_TRUE(run.out.isEmpty()) << usage.why << "\n" << run;
    }

    const CliRun whoami = m_second->run({QStringLiteral("whoami")});
    EXPECT_EQ(whoami.exitCode, 1) << "a failed login leaves nobody signed in\n" << whoami;
}

TEST_F(CliIntegrationTest, StatusAsJsonShowsAccountFoldersUsageAndLastRun)
{
    const QString folder = m_first->path(QStringLiteral("Vellumix Ablage"));
    // Five letters and a line feed make 6 bytes, the number expected as usedBytes below.
    writeFile(QDir(folder).filePath(QStringLiteral("notiz.txt")), "Hallo\n");
    // Adding a folder also runs a first sync, so the file is in the cloud before any sync command
    // is given.
    const CliRun added = m_first->run({QStringLiteral("folders"), QStringLiteral("add"), folder});
    ASSERT_EQ(added.exitCode, 0) << added;

    const CliRun status = m_first->run({QStringLiteral("--json"), QStringLiteral("status")});
    ASSERT_EQ(status.exitCode, 0) << status;
    const boost::json::object state = status.json();

    const auto &account = state.at("account").as_object();
    EXPECT_TRUE(account.at("signedIn").as_bool());
    EXPECT_EQ(account.at("email").as_string(), m_email.toStdString());
    EXPECT_FALSE(account.at("label").as_string().empty());
    // The key must be there and hold null; at() would throw if it were left out.
    EXPECT_TRUE(account.at("errorMessage").is_null());

    const auto &sync = state.at("sync").as_object();
    EXPECT_TRUE(sync.at("enabled").as_bool());
    EXPECT_FALSE(sync.at("isSyncing").as_bool());
    EXPECT_FALSE(sync.at("status").as_string().empty());
    ASSERT_EQ(sync.at("folders").as_array().size(), 1u);
    EXPECT_EQ(sync.at("folders").as_array()[0].at("path").as_string(), folder.toStdString());
    EXPECT_EQ(sync.at("folders").as_array()[0].at("cloudPrefix").as_string(), "");
    EXPECT_EQ(sync.at("usage").at("fileCount").as_int64(), 1);
    EXPECT_EQ(sync.at("usage").at("usedBytes").as_int64(), 6);
    EXPECT_GT(sync.at("usage").at("storageBytes").as_int64(), 0);
    // This is the upload made while the folder was added, not one made by the status command.
    EXPECT_EQ(counter(state, "uploaded"), 1);
    EXPECT_TRUE(sync.at("lastSyncAt").is_string());
    EXPECT_TRUE(sync.at("errorMessage").is_null());
    EXPECT_TRUE(state.at("update").at("installedVersion").is_string());

    const CliRun plain = m_first->run({QStringLiteral("status")});
    EXPECT_EQ(plain.exitCode, 0) << plain;
    EXPECT_TRUE(plain.out.contains(QStringLiteral("Konto: Ada"))) << plain;
    EXPECT_TRUE(plain.out.contains(folder)) << plain;
    EXPECT_TRUE(plain.out.contains(QStringLiteral("1 hoch"))) << "the last run of an earlier invocation\n" << plain;
}

// With a large index the preferences file is tens of MB: a command that changes nothing in it must not
// rewrite it, not even for a renewed cloud session. A session the service no longer takes is renewed then.
TEST_F(CliIntegrationTest, CommandsThatChangeNothingLeaveThePreferencesAndAnExpiredSessionIsRenewed)
{
    const QString folder = m_first->path(QStringLiteral("Ablage"));
    writeFile(QDir(folder).filePath(QStringLiteral("a.txt")), "eins\n");
    ASSERT_EQ(m_first->run({QStringLiteral("folders"), QStringLiteral("add"), folder}).exitCode, 0);
    // The run after an upload records the cloud's own time of the file in place of the local time the upload
    // ended, which may differ by a millisecond: the index has changed then.
    ASSERT_EQ(m_first->run({QStringLiteral("sync")}).exitCode, 0);
    const QString preferences = m_first->path(QStringLiteral(".local/share/app.vellumix/Vellumix/preferences.json"));
    const QByteArray before = readFile(preferences);
    // Shows that the right file was read and that it holds a session. With a wrong path both reads
    // would give the same marker text, and the comparisons below would pass for nothing.
    ASSERT_TRUE(before.contains("vellumix_cloud_session_token_v1")) << before.constData();

    // Three separate processes, compared with the same bytes each time, so a rewrite by any of
    // them is caught and named.
    for (const QString &command : {QStringLiteral("sync"), QStringLiteral("status"), QStringLiteral("whoami")}) {
        const CliRun run = m_first->run({QStringLiteral("--json"), command});
        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_EQ(readFile(preferences), before) << command.toStdString() << " rewrote the preferences";
    }
    const CliRun status = m_first->run({QStringLiteral("status")});
    // The zero uploads belong to the sync in the loop; the first run, made by adding the folder,
    // had sent the file.
    EXPECT_TRUE(status.out.contains(QStringLiteral("1 lokal, 0 hoch"))) << "the last run, kept elsewhere\n" << status;

    // From here on the service refuses the stored session, so the next command has to renew it to
    // get its answer.
    m_stack->json("POST", m_stack->adminUrl() + QStringLiteral("/sessions/expire"));
    const CliRun renewed = m_first->run({QStringLiteral("--json"), QStringLiteral("status")});
    ASSERT_EQ(renewed.exitCode, 0) << renewed;
    EXPECT_TRUE(renewed.json().at("sync").at("errorMessage").is_null()) << renewed;
    EXPECT_EQ(renewed.json().at("sync").at("usage").at("fileCount").as_int64(), 1) << renewed;
    // Now the file must differ: if the new session were not stored, the next command would start
    // from the refused one again.
    EXPECT_NE(readFile(preferences), before) << "the renewed session is stored";
}

TEST_F(CliIntegrationTest, FilesTravelBothWaysBetweenTwoHomes)
{
    ASSERT_EQ(login(*m_second).exitCode, 0);
    const QString firstFolder = m_first->path(QStringLiteral("Vellumix"));
    const QString secondFolder = m_second->path(QStringLiteral("Dokumente/Vellumix"));
    // The account's cloud is still empty, so adding the two folders transfers nothing, and the
    // counters below belong to the syncs that follow.
    for (const auto &[installation, folder] : {std::pair{m_first.get(), firstFolder}, std::pair{m_second.get(), secondFolder}}) {
        const CliRun added = installation->run({QStringLiteral("folders"), QStringLiteral("add"), folder});
        ASSERT_EQ(added.exitCode, 0) << added;
    }

    // The subfolder is part of the test: it has to appear again under the other installation's
    // folder, which has a different path of its own.
    writeFile(QDir(firstFolder).filePath(QStringLiteral("Berichte/von-a.txt")), "von A\n");
    const CliRun upFromFirst = m_first->run({QStringLiteral("--json"), QStringLiteral("sync")});
    ASSERT_EQ(upFromFirst.exitCode, 0) << upFromFirst;
    EXPECT_EQ(counter(upFromFirst.json(), "uploaded"), 1) << upFromFirst;
    EXPECT_EQ(counter(upFromFirst.json(), "localFiles"), 1) << upFromFirst;

    const CliRun downToSecond = m_second->run({QStringLiteral("--json"), QStringLiteral("sync")});
    ASSERT_EQ(downToSecond.exitCode, 0) << downToSecond;
    EXPECT_EQ(counter(downToSecond.json(), "downloaded"), 1) << downToSecond;
    EXPECT_EQ(readFile(QDir(secondFolder).filePath(QStringLiteral("Berichte/von-a.txt"))), "von A\n");

    writeFile(QDir(secondFolder).filePath(QStringLiteral("von-b.txt")), "von B\n");
    const CliRun upFromSecond = m_second->run({QStringLiteral("--json"), QStringLiteral("sync")});
    ASSERT_EQ(upFromSecond.exitCode, 0) << upFromSecond;
    EXPECT_EQ(counter(upFromSecond.json(), "uploaded"), 1) << upFromSecond;
    // Neither the file fetched before nor the one just sent may be downloaded again.
    EXPECT_EQ(counter(upFromSecond.json(), "downloaded"), 0) << upFromSecond;

    const CliRun downToFirst = m_first->run({QStringLiteral("sync")});
    ASSERT_EQ(downToFirst.exitCode, 0) << downToFirst;
    // Read from the plain text here, whereas the earlier steps use the JSON counters.
    EXPECT_TRUE(downToFirst.out.contains(QStringLiteral("1 heruntergeladen"))) << downToFirst;
    EXPECT_EQ(readFile(QDir(firstFolder).filePath(QStringLiteral("von-b.txt"))), "von B\n");
}

// The service forgets a file it had confirmed: the unchanged local copy is not counted as deleted in the
// cloud nor sent again on its own; the run ends done with notes and names it, until the user asks for it.
TEST_F(CliIntegrationTest, AFileTheServiceForgotIsNamedAndSentAgainOnlyWhenAsked)
{
    const QString folder = m_first->path(QStringLiteral("Vellumix"));
    // Added while nothing is in it, so the upload is made by the sync below, and the service has
    // confirmed the file before it is made to forget it.
    ASSERT_EQ(m_first->run({QStringLiteral("folders"), QStringLiteral("add"), folder}).exitCode, 0);
    writeFile(QDir(folder).filePath(QStringLiteral("Berichte/plan.txt")), "Plan\n");
    ASSERT_EQ(m_first->run({QStringLiteral("sync")}).exitCode, 0);
    m_stack->json("POST", m_stack->adminUrl() + QStringLiteral("/files/forget"),
                  {{"email", m_email.toStdString()}, {"relativePath", "Berichte/plan.txt"}});

    // Done twice, because the first run must not settle the matter: the second still has to name
    // the file, end with 3 and upload nothing.
    for (int run = 0; run < 2; ++run) {
        const CliRun noted = m_first->run({QStringLiteral("sync")});
        EXPECT_EQ(noted.exitCode, 3) << noted;
        EXPECT_TRUE(noted.err.contains(QStringLiteral("Die Datei „Berichte/plan.txt“ fehlt in der Cloud."))) << noted;
        EXPECT_TRUE(noted.err.contains(QStringLiteral("vellumix-cli sync --restore-missing"))) << noted;
        EXPECT_TRUE(noted.out.contains(QStringLiteral("0 hochgeladen"))) << noted;
    }

    // With the option the same unchanged file is uploaded, and the exit code goes back from 3 to
    // 0.
    const CliRun restored = m_first->run({QStringLiteral("--json"), QStringLiteral("sync"), QStringLiteral("--restore-missing")});
    ASSERT_EQ(restored.exitCode, 0) << restored;
    EXPECT_EQ(counter(restored.json(), "uploaded"), 1) << restored;
    // Fetching the file with the other installation proves that its content is back in the cloud,
    // not only its entry in a list.
    ASSERT_EQ(login(*m_second).exitCode, 0);
    const QString second = m_second->path(QStringLiteral("Vellumix"));
    ASSERT_EQ(m_second->run({QStringLiteral("folders"), QStringLiteral("add"), second}).exitCode, 0);
    ASSERT_EQ(m_second->run({QStringLiteral("sync")}).exitCode, 0);
    EXPECT_EQ(readFile(QDir(second).filePath(QStringLiteral("Berichte/plan.txt"))), "Plan\n");
}

// A sync folder replaced between runs by a link to another folder: that folder's files must not replace the
// cloud copies, nor the cloud's files land in it, until the user confirms it.
TEST_F(CliIntegrationTest, AFolderReplacedByALinkIsHeldUntilConfirmed)
{
    // One name will exist in both folders with different content, the other only in the original.
    // The first could be overwritten in the cloud, the second could be taken for deleted.
    const QString folder = m_first->path(QStringLiteral("Ablage"));
    writeFile(QDir(folder).filePath(QStringLiteral("bericht.txt")), "Original\n");
    writeFile(QDir(folder).filePath(QStringLiteral("nur-hier.txt")), "nur im Original\n");
    const CliRun added = m_first->run({QStringLiteral("folders"), QStringLiteral("add"), folder});
    ASSERT_EQ(added.exitCode, 0) << added;

    // A client inside the test process, with a data folder of its own, lists the cloud. It shows
    // what the service holds, whatever the command-line program claims.
    QTemporaryDir viewerData;
    m_stack->exportIdentityEnvironment();
    AccountInstallation viewer(viewerData.path(), m_stack->serviceBaseUrl());
    await(viewer.auth.initialize());
    ASSERT_TRUE(await(viewer.auth.signInWithEmailPassword(m_email, password)));
    // Turns the listing into one line per file with path, id, size and time. With the id and the
    // time in it, a copy replaced by one of equal size would show. Sorting makes two listings
    // comparable whatever order the service answers in.
    const auto cloud = [&viewer] {
        QStringList files;
        for (const RemoteCloudFile &file : await(viewer.cloud.listCloudFiles()))
            files << QStringLiteral("%1 %2 %3 %4").arg(file.relativePath, file.id).arg(file.sizeBytes)
                         .arg(file.updatedAt ? file.updatedAt->toString(Qt::ISODateWithMs) : QString());
        files.sort();
        return files;
    };
    const QStringList before = cloud();
    ASSERT_EQ(before.size(), 2) << before.join(u'\n').toStdString();

    const QString other = m_first->path(QStringLiteral("Fremd"));
    writeFile(QDir(other).filePath(QStringLiteral("bericht.txt")), "Ein ganz anderer Bericht\n");
    writeFile(QDir(other).filePath(QStringLiteral("privat.txt")), "nicht für die Cloud\n");
    // The original is moved aside and a link takes its place: the path the program remembers still
    // exists, but leads to a different folder.
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".alt")));
    ASSERT_TRUE(QFile::link(other, folder));

    const CliRun held = m_first->run({QStringLiteral("sync")});
    EXPECT_NE(held.exitCode, 0) << held;
    EXPECT_TRUE(held.err.contains(QStringLiteral("Der Sync-Ordner %1 ist nicht mehr derselbe Ordner wie beim Verbinden. "
                                                 "Bitte bestätige ihn, bevor synchronisiert wird.")
                                      .arg(folder)))
        << held;
    // Ids, sizes and times are unchanged, so nothing was uploaded, replaced or deleted.
    EXPECT_EQ(cloud(), before);
    // Hidden files are listed too, so a partly downloaded file left under a hidden name would be
    // noticed.
    EXPECT_EQ(QDir(other).entryList(QDir::Files | QDir::Hidden), (QStringList{"bericht.txt", "privat.txt"}))
        << "nothing was downloaded into the other folder";
    // A second run must be held like the first. If the failed run had taken the new folder as the
    // known one, this sync would go through.
    const CliRun heldAgain = m_first->run({QStringLiteral("--json"), QStringLiteral("sync")});
    EXPECT_NE(heldAgain.exitCode, 0) << "the record survives the failed run\n" << heldAgain;
    EXPECT_EQ(cloud(), before);

    // The confirmation names the same path as before; what changes is the folder accepted behind
    // it.
    const CliRun confirmed = m_first->run({QStringLiteral("folders"), QStringLiteral("confirm"), folder});
    ASSERT_EQ(confirmed.exitCode, 0) << confirmed;
    EXPECT_TRUE(confirmed.out.contains(QStringLiteral("Ordner bestätigt: %1").arg(folder))) << confirmed;
    const CliRun synced = m_first->run({QStringLiteral("--json"), QStringLiteral("sync")});
    ASSERT_EQ(synced.exitCode, 0) << synced;
    // The two uploads are the different bericht.txt and the new privat.txt. The one download is
    // nur-hier.txt, which the linked folder lacks. The cloud then holds three files, as checked
    // next.
    EXPECT_EQ(counter(synced.json(), "uploaded"), 2) << synced;
    EXPECT_EQ(counter(synced.json(), "downloaded"), 1) << "the cloud keeps what only the old folder had\n" << synced;
    const QStringList after = cloud();
    EXPECT_EQ(after.size(), 3) << after.join(u'\n').toStdString();
    // The blank after the name is the one that follows the path in each line of the listing, so a
    // longer file name starting the same way would not match.
    EXPECT_TRUE(after.filter(QStringLiteral("privat.txt ")).size() == 1) << after.join(u'\n').toStdString();
    // Read through the link, so the file has landed in the folder the link points to.
    EXPECT_EQ(readFile(QDir(folder).filePath(QStringLiteral("nur-hier.txt"))), "nur im Original\n");
}

TEST_F(CliIntegrationTest, DaemonUploadsAWrittenFileWithinSecondsAndADownloadStartsNoFurtherRun)
{
    // Only the second installation needs a login; the first has been signed in since its
    // registration.
    ASSERT_EQ(login(*m_second).exitCode, 0);
    const QString firstFolder = m_first->path(QStringLiteral("Vellumix"));
    const QString secondFolder = m_second->path(QStringLiteral("Vellumix"));
    for (const auto &[installation, folder] : {std::pair{m_first.get(), firstFolder}, std::pair{m_second.get(), secondFolder}}) {
        const CliRun added = installation->run({QStringLiteral("folders"), QStringLiteral("add"), folder});
        ASSERT_EQ(added.exitCode, 0) << added;
    }
    // A third device looks at the cloud listing.
    QTemporaryDir viewerData;
    m_stack->exportIdentityEnvironment();
    AccountInstallation viewer(viewerData.path(), m_stack->serviceBaseUrl());
    await(viewer.auth.initialize());
    ASSERT_TRUE(await(viewer.auth.signInWithEmailPassword(m_email, password)));
    // Asks the service afresh on each call, so it can be used for polling.
    const auto listed = [&viewer](const QString &path) {
        for (const RemoteCloudFile &file : await(viewer.cloud.listCloudFiles()))
            if (file.relativePath == path)
                return true;
        return false;
    };

    const std::unique_ptr<QProcess> firstDaemon = m_first->start({QStringLiteral("daemon")});
    DaemonOutput firstOutput;
    // The start-up run has to be over before the file is written. Otherwise that run might pick
    // the file up, and the test would say nothing about watching the folder.
    ASSERT_TRUE(waitForRuns(*firstDaemon, firstOutput, 1, 60000)) << firstOutput;
    EXPECT_TRUE(firstOutput.out.contains(QStringLiteral("nach wenigen Sekunden synchronisiert"))) << firstOutput;

    // Started before the write, so the 10 s also cover the time in which the daemon waits for the
    // folder to settle.
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    writeFile(QDir(firstFolder).filePath(QStringLiteral("Notizen/sofort.txt")), "jetzt\n");
    bool inCloud = false;
    // Asks the cloud listing about every 100 ms instead of trusting the daemon's output, and stops
    // as soon as the file appears.
    while (!inCloud && sinceWrite.elapsed() < 10000) {
        inCloud = listed(QStringLiteral("Notizen/sofort.txt"));
        if (!inCloud)
            QTest::qWait(100);
    }
    EXPECT_TRUE(inCloud) << "not in the cloud listing 10 s after it was written\n" << firstOutput;

    // The other device fetches it with its daemon's first run; writing it there starts no second run.
    const std::unique_ptr<QProcess> secondDaemon = m_second->start({QStringLiteral("daemon")});
    DaemonOutput secondOutput;
    ASSERT_TRUE(waitForRuns(*secondDaemon, secondOutput, 1, 60000)) << secondOutput;
    // Already there after the first run, so the wait that follows begins with the download done.
    EXPECT_EQ(readFile(QDir(secondFolder).filePath(QStringLiteral("Notizen/sofort.txt"))), "jetzt\n");
    EXPECT_TRUE(secondOutput.out.contains(QStringLiteral("1 runter"))) << secondOutput;
    // A run started by the downloaded file would come after the trigger's waiting time. Waiting
    // for the sum of both periods gives such a run the time to start and show itself.
    const auto longerThanADebounce = LocalChangeTrigger::settlePeriod + LocalChangeTrigger::longestWait;
    QTest::qWait(int(longerThanADebounce.count()));
    // Collects what was printed during the wait; without this read the count would still be the
    // old one.
    secondOutput.readFrom(*secondDaemon);
    EXPECT_EQ(secondOutput.runs(), 1) << secondOutput;

    // A user's own write there is picked up as on the first device.
    writeFile(QDir(secondFolder).filePath(QStringLiteral("von-b.txt")), "von B\n");
    // 2 is the total: the start-up run and the one for this write.
    EXPECT_TRUE(waitForRuns(*secondDaemon, secondOutput, 2, 10000)) << secondOutput;
    EXPECT_TRUE(secondOutput.out.contains(QStringLiteral("1 hoch"))) << secondOutput;

    stopDaemon(*secondDaemon, secondOutput);
    stopDaemon(*firstDaemon, firstOutput);
    // Printed by a daemon that shuts down on request, so this also shows that it did not have to
    // be killed.
    EXPECT_TRUE(firstOutput.out.contains(QStringLiteral("Beendet."))) << firstOutput;
    // The second device's upload must not appear here as a third run.
    EXPECT_EQ(firstOutput.runs(), 2) << "the start-up run and the one for the written file\n" << firstOutput;
}

TEST_F(CliIntegrationTest, StatusTellsHowTheLastRunOfAnyProgramEndedAndASlowServiceTimesOut)
{
    const QString folder = m_first->path(QStringLiteral("Vellumix"));
    writeFile(QDir(folder).filePath(QStringLiteral("a.txt")), "a\n");
    ASSERT_EQ(m_first->run({QStringLiteral("folders"), QStringLiteral("add"), folder}).exitCode, 0);

    // The service answers the listing only after the client has stopped waiting.
    m_stack->addFault({{"endpoint", "/api/cloud/files"}, {"method", "GET"}, {"delayMs", 30000}, {"times", 1}});
    QElapsedTimer clock;
    clock.start();
    // The client is told to wait 1 s for an answer that takes 30 s. The limit of 20 s below lies
    // between the two: staying under it shows that the client gave up by itself, with room for a
    // slow machine.
    const CliRun slow = m_first->run({QStringLiteral("sync")}, std::nullopt,
                                     {{QStringLiteral("VELLUMIX_ANSWER_TIMEOUT_MS"), QStringLiteral("1000")}});
    EXPECT_EQ(slow.exitCode, 1) << slow;
    EXPECT_LT(clock.elapsed(), 20000) << "the run waited for the late answer";
    const QString late = QStringLiteral("Die Vellumix Cloud antwortet nicht. Bitte versuche es später erneut.");
    EXPECT_TRUE(slow.err.contains(late)) << slow;

    // Another process asks afterwards: the failure is what it shows, not "Aktuell".
    const CliRun failed = m_first->run({QStringLiteral("status")});
    // Status ends with 1 because the last run failed, although the status command itself has an
    // answer to give.
    EXPECT_EQ(failed.exitCode, 1) << failed;
    EXPECT_TRUE(failed.out.contains(QStringLiteral("Status: Fehler"))) << failed;
    EXPECT_TRUE(failed.out.contains(QStringLiteral(", fehlgeschlagen"))) << failed;
    EXPECT_TRUE(failed.err.contains(late)) << failed;
    // The same outcome as JSON. The option stands after the command here and before it in other
    // tests; both are accepted.
    const boost::json::object state = m_first->run({QStringLiteral("status"), QStringLiteral("--json")}).json();
    EXPECT_EQ(state.at("sync").at("lastOutcome").at("kind").as_string(), "failed");

    // The fault was set for one request and is used up, so this run succeeds and its outcome
    // replaces the failure.
    const CliRun synced = m_first->run({QStringLiteral("sync")});
    ASSERT_EQ(synced.exitCode, 0) << synced;
    const CliRun fine = m_first->run({QStringLiteral("status")});
    EXPECT_EQ(fine.exitCode, 0) << fine;
    EXPECT_TRUE(fine.out.contains(QStringLiteral("Status: Aktuell"))) << fine;
    EXPECT_TRUE(fine.out.contains(QStringLiteral(", erfolgreich"))) << fine;
}

TEST_F(CliIntegrationTest, ASyncFolderRemovedUnderTheDaemonIsReportedWithinSeconds)
{
    const QString folder = m_first->path(QStringLiteral("Vellumix"));
    writeFile(QDir(folder).filePath(QStringLiteral("Notizen/a.txt")), "a\n");
    ASSERT_EQ(m_first->run({QStringLiteral("folders"), QStringLiteral("add"), folder}).exitCode, 0);
    const std::unique_ptr<QProcess> daemon = m_first->start({QStringLiteral("daemon")});
    DaemonOutput output;
    // The folder is removed only after a finished run, so the daemon already knows it and has to
    // notice the loss while running.
    ASSERT_TRUE(waitForRuns(*daemon, output, 1, 60000)) << output;

    ASSERT_TRUE(QDir(folder).removeRecursively());
    const QString gone = QStringLiteral("Der Ordner „%1“ existiert nicht mehr.").arg(folder);
    // Waits for the message on the error channel rather than for a run, since the run counter
    // looks only at standard output.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            output.readFrom(*daemon);
            return output.err.contains(gone);
        },
        15000))
        << output;
    // A separate process reports the same loss and ends with 1.
    const CliRun status = m_first->run({QStringLiteral("status")});
    EXPECT_EQ(status.exitCode, 1) << status;
    EXPECT_TRUE(status.err.contains(gone)) << status;
    stopDaemon(*daemon, output);
}

TEST_F(CliIntegrationTest, AutostartIsOffUntilSwitchedOnAndSwitchesTheDesktopClientsEntry)
{
    // The path lies in the installation's private HOME, so the autostart of the person running the
    // tests is not touched.
    const QString entry = m_first->path(QStringLiteral(".config/autostart/app.vellumix.Vellumix.desktop"));
    const CliRun before = m_first->run({QStringLiteral("autostart"), QStringLiteral("status")});
    EXPECT_EQ(before.exitCode, 0) << before;
    EXPECT_EQ(before.out.trimmed(), QStringLiteral("Autostart: aus"));

    const CliRun on = m_first->run({QStringLiteral("autostart"), QStringLiteral("on")});
    EXPECT_EQ(on.exitCode, 0) << on;
    EXPECT_EQ(on.out.trimmed(), QStringLiteral("Autostart: an"));
    // The line feeds on both sides make this a check of the whole Exec line: it names the desktop
    // program, not the command-line one, quotes its path and starts it in the background.
    EXPECT_TRUE(readFile(entry).contains("\nExec=\"" VELLUMIX_BINARY_DIR "/bin/vellumix\" --background\n")) << readFile(entry).toStdString();
    const CliRun json = m_first->run({QStringLiteral("--json"), QStringLiteral("status")});
    EXPECT_TRUE(json.json().at("sync").at("autostart").as_bool()) << json;

    const CliRun off = m_first->run({QStringLiteral("autostart"), QStringLiteral("off")});
    EXPECT_EQ(off.out.trimmed(), QStringLiteral("Autostart: aus"));
    // Switching off removes the file instead of leaving a disabled entry behind.
    EXPECT_FALSE(QFile::exists(entry));
    // Without on, off or status the command is a usage error, hence 2.
    EXPECT_EQ(m_first->run({QStringLiteral("autostart")}).exitCode, 2);
}

TEST_F(CliIntegrationTest, RemoveWithoutPathUnlinksAllAndLogoutStopsSync)
{
    for (const char *name : {"Eins", "Zwei"}) {
        // Only a bare name is given. The listing below must show the absolute path, in the order
        // in which the folders were added.
        const CliRun added = m_first->run({QStringLiteral("folders"), QStringLiteral("add"), QString::fromLatin1(name)});
        ASSERT_EQ(added.exitCode, 0) << added;
    }
    const CliRun listed = m_first->run({QStringLiteral("--json"), QStringLiteral("folders"), QStringLiteral("list")});
    ASSERT_EQ(listed.json().at("sync").at("folders").as_array().size(), 2u) << listed;
    EXPECT_EQ(listed.json().at("sync").at("folders").as_array()[0].at("path").as_string(),
              m_first->path(QStringLiteral("Eins")).toStdString())
        << "a relative path is taken from the working directory";

    // Without a path the command drops both links at once.
    const CliRun removed = m_first->run({QStringLiteral("--json"), QStringLiteral("folders"), QStringLiteral("remove")});
    ASSERT_EQ(removed.exitCode, 0) << removed;
    EXPECT_TRUE(removed.json().at("sync").at("folders").as_array().empty()) << removed;
    EXPECT_TRUE(QDir(m_first->path(QStringLiteral("Eins"))).exists()) << "unlinking keeps the local files";

    const CliRun loggedOut = m_first->run({QStringLiteral("logout")});
    ASSERT_EQ(loggedOut.exitCode, 0) << loggedOut;
    // Logging out leaves sync unable to run: the command ends with 1 and asks for a login first.
    const CliRun sync = m_first->run({QStringLiteral("sync")});
    EXPECT_EQ(sync.exitCode, 1) << sync;
    EXPECT_TRUE(sync.err.contains(QStringLiteral("Bitte melde dich zuerst an."))) << sync;
    const CliRun whoami = m_first->run({QStringLiteral("--json"), QStringLiteral("whoami")});
    EXPECT_FALSE(whoami.json().at("account").at("signedIn").as_bool()) << whoami;
}

// An account disabled or deleted elsewhere: the next command says why nobody is signed in, beside what it
// says of its own. (The emulator answers a deleted account's renewal as it does a revoked sign-in.)
TEST_F(CliIntegrationTest, ACommandSaysWhyTheAccountWasSignedOut)
{
    // A second account is needed because the two cases exclude each other: the first account gets
    // disabled, the second deleted, and each has its own message.
    const QString secondEmail = Devstack::uniqueEmail(QStringLiteral("cli-second"));
    const CliRun registered = m_second->run({QStringLiteral("register"), QStringLiteral("--email"), secondEmail}, password);
    ASSERT_EQ(registered.exitCode, 0) << registered;
    // Signs in directly at the emulator to learn the user id that the admin calls need. The
    // sign-in needs a working account, so it has to happen before the account is disabled or
    // deleted.
    const auto uidOf = [&](const QString &email) {
        boost::json::object body{{"email", email.toStdString()}, {"password", password.toStdString()}, {"returnSecureToken", true}};
        const auto answer = m_stack->json("POST",
                                          QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=demo-key")
                                              .arg(m_stack->emulatorHost()),
                                          body);
        return QString::fromStdString(std::string(answer.at("localId").as_string()));
    };
    m_stack->disableUser(uidOf(m_email));
    m_stack->deleteUser(uidOf(secondEmail));

    // The reason goes to the error channel, while the normal status on standard output simply
    // shows that nobody is signed in.
    const CliRun status = m_first->run({QStringLiteral("status")});
    EXPECT_TRUE(status.err.contains(QStringLiteral("Dein Konto wurde deaktiviert. Bitte wende dich an den Support."))) << status;
    EXPECT_TRUE(status.out.contains(QStringLiteral("Konto: Nicht angemeldet"))) << status;

    const CliRun sync = m_second->run({QStringLiteral("sync")});
    EXPECT_EQ(sync.exitCode, 1) << sync;
    // Both messages are matched as one text to fix their order: first why the account is gone,
    // then what the sync command says of its own.
    EXPECT_TRUE(sync.err.contains(QStringLiteral("Deine Anmeldung ist abgelaufen. Bitte melde dich erneut an.\n"
                                                 "Bitte melde dich zuerst an.")))
        << sync;
}

} // namespace

// The same life as the desktop program's: signed in, started again, started with the stack unreachable,
// signed out, started again.
TEST_F(CliIntegrationTest, RemembersTheAccountAcrossStartsAndAnUnreachableStackUntilLogout)
{
    const auto signedIn = [](const CliRun &run) { return run.json().at("account").at("signedIn").as_bool(); };
    // A new process without a password: it knows the account only from what the registration
    // stored in its HOME.
    const CliRun again = m_first->run({QStringLiteral("--json"), QStringLiteral("whoami")});
    ASSERT_EQ(again.exitCode, 0) << again;
    EXPECT_TRUE(signedIn(again)) << again;

    // Sends the service and the sign-in emulator to a local port where the stack does not listen.
    // The overrides hold for the one process they are passed to.
    const QList<std::pair<QString, QString>> unreachable = {
        {QStringLiteral("VELLUMIX_SERVICE_BASE_URL"), QStringLiteral("http://127.0.0.1:9")},
        {QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST"), QStringLiteral("127.0.0.1:9")}};
    // Not reaching the stack is no reason to sign the user out, so the command still succeeds and
    // names the account.
    const CliRun offline = m_first->run({QStringLiteral("--json"), QStringLiteral("whoami")}, std::nullopt, unreachable);
    EXPECT_EQ(offline.exitCode, 0) << offline;
    EXPECT_TRUE(signedIn(offline)) << offline;
    const CliRun back = m_first->run({QStringLiteral("--json"), QStringLiteral("whoami")});
    EXPECT_TRUE(signedIn(back)) << "the account is kept after a start without the stack\n" << back;

    // Signing out takes the session out of the preferences file and the stored user off the disk; the
    // device id stays.
    const QString data = m_first->path(QStringLiteral(".local/share/app.vellumix/Vellumix"));
    const QString preferences = QDir(data).filePath(QStringLiteral("preferences.json"));
    const QString storedUser = QDir(data).filePath(QStringLiteral("identity_user.json"));
    // Session and stored user must both exist before the logout, or finding them gone afterwards
    // would prove nothing.
    ASSERT_TRUE(readFile(preferences).contains("vellumix_cloud_session_token_v1")) << readFile(preferences).constData();
    ASSERT_TRUE(QFile::exists(storedUser));
    ASSERT_EQ(m_first->run({QStringLiteral("logout")}).exitCode, 0);
    const QByteArray after = readFile(preferences);
    // Searches the raw file for the key names, so a key left behind with an empty value would fail
    // as well.
    for (const char *key : {"vellumix_cloud_session_token_v1", "vellumix_cloud_session_user_id_v1",
                            "vellumix_cloud_session_provider_v1", "vellumix_cloud_session_firebase_uid_v1",
                            "vellumix_cloud_session_email_v1", "vellumix_cloud_session_name_v1"})
        EXPECT_FALSE(after.contains(key)) << key << " stayed:\n" << after.constData();
    EXPECT_TRUE(after.contains("vellumix_cloud_device_id_v1")) << after.constData();
    EXPECT_FALSE(QFile::exists(storedUser));
    // Asked twice in separate processes: the first start after the logout must not restore
    // anything that the second would then find.
    const CliRun out = m_first->run({QStringLiteral("--json"), QStringLiteral("whoami")});
    EXPECT_FALSE(signedIn(out)) << out;
    const CliRun outAgain = m_first->run({QStringLiteral("--json"), QStringLiteral("whoami")});
    EXPECT_FALSE(signedIn(outAgain)) << outAgain;
}
