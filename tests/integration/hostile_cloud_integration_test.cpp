// Cloud entries that try to reach outside a sync folder or over a local file, or whose names only look odd,
// planted through the reference service's own API, and transfers that the service hands out wrongly: the
// real client, real folders, and the real command-line program.

#include "services/cloud_api_file_client.h"
#include "services/vellumix_cloud_exception.h"
#include "services/vellumix_file_store.h"
#include "support/account_installation.h"
#include "support/async.h"
#include "support/cli_installation.h"
#include "support/devstack.h"
#include "support/devstack_test.h"
#include "support/sync_installation.h"
#include "support/test_files.h"
#include "support/folder_snapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Installation = SyncInstallation;

// Each test signs a fresh account in through the fixture, plants cloud entries with plant(), runs
// sync() on a local folder and compares folder snapshots and skip messages with what was there
// before. One test drives the command-line program instead, as a second installation logged in to
// the same account. Local folders, the app's data and the upload source are siblings below one
// temporary directory, so a write that escapes the synced folder can land where a snapshot sees
// it. Planting comes after the folder's first sync wherever that first run must stay free of cloud
// entries.
class HostileCloudIntegrationTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        // A skip in the base class only returns from the base SetUp, so without this check the
        // lines below would still run.
        if (IsSkipped())
            return;
        m_stack->exportIdentityEnvironment();
        m_email = Devstack::uniqueEmail(QStringLiteral("hostile"));
        m_app = std::make_unique<Installation>(folder("data"), m_stack->serviceBaseUrl());
        await(m_app->auth.initialize());
        ASSERT_TRUE(await(m_app->auth.registerWithEmailPassword(QStringLiteral("Eve"), m_email, QStringLiteral("geheim123"))))
            << m_app->auth.errorMessageText().toStdString();
        settleSignInExchanges();
    }

    // Creates the folder if needed and returns its path; asking twice for a name gives the same
    // folder, contents included.
    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // A cloud file at any path the service accepts, uploaded straight through the API as another client would.
    void plant(const QString &cloudPath, const QByteArray &bytes)
    {
        // Every call overwrites the same source file, which works because the upload is awaited
        // before plant() returns. It lies beside the synced folders, so no run picks it up as a
        // local file.
        const QString source = m_dir.filePath(QStringLiteral("source.bin"));
        writeFile(source, bytes);
        await(m_app->cloud.uploadFile(std::nullopt, source, QStringLiteral("x"),
                                      QStringLiteral("application/octet-stream"), cloudPath));
    }

    // A failed run leaves await as an exception, which the transfer URL test catches.
    VellumixSyncResult sync(const QString &localPath)
    {
        return await(m_app->store.synchronizeDirectories({{localPath, QString()}}));
    }

    // Declared before m_app, so it is destroyed after it: the app is gone before the directory
    // holding its data is removed.
    QTemporaryDir m_dir;
    QString m_email;
    std::unique_ptr<Installation> m_app;
};

TEST_F(HostileCloudIntegrationTest, NamesAndLinksNeverReachOutsideTheFolderNorOverALocalFile)
{
    const QString docs = folder("docs");
    const QString outside = folder("outside");
    writeFile(outside + "/victim.txt", "outside");
    writeFile(docs + "/file.txt", "mine");
    writeFile(docs + "/a/b.txt", "mine too");
    writeFile(docs + "/folder/inside.txt", "in a folder");
    // The four links cover an existing file, a missing target, a relative target and a whole
    // folder. Writing through the two with missing targets would create created.txt or
    // relative.txt in the outside folder, which its snapshot would show.
    ASSERT_TRUE(QFile::link(outside + "/victim.txt", docs + "/link.txt"));
    ASSERT_TRUE(QFile::link(outside + "/created.txt", docs + "/dangling.txt"));
    ASSERT_TRUE(QFile::link("../outside/relative.txt", docs + "/relative.txt"));
    ASSERT_TRUE(QFile::link(outside, docs + "/out"));
    // Only the three regular files go up; the links are neither uploaded nor followed.
    EXPECT_EQ(sync(docs).uploaded, 3);

    struct Case {
        QString cloudPath;
        QString reason;
    };
    const QString notKept = QStringLiteral("ihr Pfad leere Namen, „.“ oder „..“ enthält.");
    QString longPath;
    // 20 folder names of 250 letters plus slashes and "x.txt" make 5025 characters. Each name
    // stays under the usual 255-byte limit, so it is the length of the whole path that fails,
    // unlike the 304-character name among the cases.
    for (int i = 0; i < 20; ++i)
        longPath += QString(250, QChar(u'a' + i)) + u'/';
    longPath += u"x.txt";
    const QList<Case> cases = {
        {"link.txt", "an ihrer Stelle ein Link liegt."},
        {"dangling.txt", "an ihrer Stelle ein Link liegt."},
        {"relative.txt", "an ihrer Stelle ein Link liegt."},
        {"out/victim.txt", "ein Ordner auf ihrem Weg ein Link ist."},
        {"out/evil.txt", "ein Ordner auf ihrem Weg ein Link ist."},
        {"../file.txt", notKept},
        {"/file.txt", notKept},
        {"a//b.txt", notKept},
        {"folder", "an ihrer Stelle ein lokaler Ordner liegt."},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral(".txt"), "ihr Name auf diesem System nicht erlaubt ist."},
        {QString(300, u'n') + ".txt", "ein Name in ihrem Pfad für dieses System zu lang ist."},
        {longPath, "ihr Pfad für dieses System zu lang ist."},
    };
    for (const Case &c : cases)
        plant(c.cloudPath, "cloud bytes");
    plant("good.txt", "fine");
    // Taken after planting but before the next run, so that run may add good.txt and nothing else.
    const auto localBefore = folderSnapshot(docs);
    const auto outsideBefore = folderSnapshot(outside);

    // The second pass shows that skipped entries stay skipped: good.txt is already there, so
    // nothing is downloaded, yet the same messages must appear again.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        m_stack->clearRequests();
        const VellumixSyncResult result = sync(docs);
        EXPECT_EQ(result.uploaded, 0);
        EXPECT_EQ(result.downloaded, run == 0 ? 1 : 0);
        // Skipped entries still count: 3 uploaded, 12 cases and good.txt make 16.
        EXPECT_EQ(result.cloudFiles, 3 + cases.size() + 1);
        EXPECT_TRUE(m_stack->requests(QStringLiteral("/api/cloud/upload-url")).empty()) << "no loop of uploads";

        auto localNow = folderSnapshot(docs);
        EXPECT_EQ(localNow.take("good.txt"), QByteArray("fine")) << "the run goes on past the bad entries";
        EXPECT_EQ(localNow, localBefore);
        EXPECT_EQ(folderSnapshot(outside), outsideBefore);

        QStringList expected;
        for (const Case &c : cases) {
            QString shown = c.cloudPath;
            // A NUL cannot be shown in a message, so the replacement character is expected in its
            // place.
            shown.replace(QChar(0), QChar(0xFFFD));
            expected.append(QStringLiteral("Die Cloud-Datei „%1“ wurde übersprungen, weil %2").arg(shown, c.reason));
        }
        QStringList skipped = m_app->store.lastRunSkipped();
        // Both lists are sorted because the order of the messages is not part of the check.
        std::sort(expected.begin(), expected.end());
        std::sort(skipped.begin(), skipped.end());
        EXPECT_EQ(skipped, expected);
        const QString notice = m_app->store.lastRunNotice().value_or(QString());
        EXPECT_TRUE(notice.startsWith(QStringLiteral("%1 Cloud-Dateien wurden übersprungen. ").arg(cases.size())));
        // The notice spells out ten entries and counts the rest, so 12 cases end in "2 weitere".
        EXPECT_TRUE(notice.endsWith(QStringLiteral(" … und %1 weitere.").arg(cases.size() - 10)));
    }
}

// What a user met: cloud names with a colon, a local name that is not UTF-8 and a backslash name beside the
// folder it looks like, synchronised by the command-line program.
TEST_F(HostileCloudIntegrationTest, OddNamesOnBothSidesAreFetchedWholeOrNamedAndTheNextRunIsQuiet)
{
    CliInstallation cli(*m_stack);
    const CliRun login = cli.run({QStringLiteral("login"), QStringLiteral("--email"), m_email}, QStringLiteral("geheim123"));
    ASSERT_EQ(login.exitCode, 0) << login;
    const QString docs = folder("cli-docs");
    // Adding a folder runs a first sync, so it happens while folder and cloud are still empty; the
    // first counted run below then has everything to do.
    const CliRun added = cli.run({QStringLiteral("folders"), QStringLiteral("add"), docs});
    ASSERT_EQ(added.exitCode, 0) << added;

    plant("Notizen/Termin 10:30.txt", "notiz");
    plant("Termin 10:30.txt", "termin");
    plant("leer//x.txt", "lost a part");
    // This file and the next both map to the cloud path "x/y.txt". Neither is preferred: both are
    // skipped and named.
    writeFile(docs + "/x/y.txt", "the folder's");
    writeFile(docs + "/x\\y.txt", "the backslash's");
    // The lone byte E9 followed by a dot is not valid UTF-8. The file is created with POSIX calls
    // on raw bytes, since a QString could not carry that name through unchanged.
    const QByteArray latin1 = QFile::encodeName(docs) + "/caf\xE9.txt";
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "latin-1", 7), 7);
    ::close(fd);
    const auto localBefore = folderSnapshot(docs);

    const QString native = QDir::toNativeSeparators(docs + u'/');
    const QStringList named = {
        QStringLiteral("Die lokale Datei „%1caf\\xE9.txt“ wurde übersprungen, weil ihr Name kein gültiges UTF-8 ist.").arg(native),
        QStringLiteral("Die lokale Datei „%1x/y.txt“ wurde übersprungen, weil eine andere lokale Datei denselben "
                       "Cloud-Pfad „x/y.txt“ ergibt.").arg(native),
        QStringLiteral("Die lokale Datei „%1x\\y.txt“ wurde übersprungen, weil eine andere lokale Datei denselben "
                       "Cloud-Pfad „x/y.txt“ ergibt.").arg(native),
        QStringLiteral("Die Cloud-Datei „leer//x.txt“ wurde übersprungen, weil ihr Pfad leere Namen, „.“ oder „..“ "
                       "enthält."),
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        m_stack->clearRequests();
        const CliRun synced = cli.run({QStringLiteral("sync")});
        EXPECT_EQ(synced.exitCode, 3) << "done with notes: " << synced;
        // The three odd local files are not counted, so the first run reports 0 local and 2
        // downloaded, the second 2 local and 0 downloaded. The cloud total of 3 includes the
        // skipped "leer//x.txt".
        EXPECT_TRUE(synced.out.contains(QStringLiteral("Synchronisiert: %1 lokale Dateien, 0 hochgeladen, %2 heruntergeladen, 3 in der Cloud.")
                                            .arg(run == 0 ? 0 : 2)
                                            .arg(run == 0 ? 2 : 0)))
            << synced;
        EXPECT_TRUE(synced.err.contains(QStringLiteral("4 Einträge wurden übersprungen. "))) << synced;
        // Exactly one occurrence is required, so a sentence that is missing or printed twice
        // fails.
        for (const QString &sentence : named)
            EXPECT_EQ(synced.err.count(sentence), 1) << sentence.toStdString() << "\n" << synced;
        EXPECT_TRUE(m_stack->requests(QStringLiteral("/api/cloud/upload-url")).empty()) << "nothing went up";

        auto localNow = folderSnapshot(docs);
        EXPECT_EQ(localNow.take("Notizen/Termin 10:30.txt"), QByteArray("notiz"));
        EXPECT_EQ(localNow.take("Termin 10:30.txt"), QByteArray("termin"));
        EXPECT_EQ(localNow, localBefore) << "the local files stay as they were";
    }
}

// The third address is plain http but on another host, so the scheme alone does not decide.
TEST_F(HostileCloudIntegrationTest, ATransferUrlOfAnotherSchemeIsNeverFollowed)
{
    const QString docs = folder("docs");
    plant("passwd", "cloud bytes");
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "http://10.0.0.1/blob"}) {
        SCOPED_TRACE(url);
        // The faked answer is a success with status 200, so the refusal has to come from the
        // client's own look at the URL. It is served once; a client that quietly asked again would
        // get the real URL and fail the test by succeeding.
        m_stack->addFault(boost::json::object{{"endpoint", "/api/cloud/download-url"},
                                              {"status", 200},
                                              {"times", 1},
                                              {"body", boost::json::object{{"ok", true}, {"downloadUrl", url}}}});
        try {
            sync(docs);
            ADD_FAILURE() << "the run should fail";
        } catch (const VellumixCloudException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Cloud-Download konnte nicht vorbereitet werden."));
        }
        // The extra parentheses keep the comma in the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ(folderSnapshot(docs), (QMap<QString, QByteArray>())) << "nothing written, no temporary file left";
    }
    // With the faults used up, the same entry downloads normally: the refusals left no lasting
    // mark on it.
    EXPECT_EQ(sync(docs).downloaded, 1);
    EXPECT_EQ(readFile(docs + "/passwd"), QByteArray("cloud bytes"));
}

TEST_F(HostileCloudIntegrationTest, ABodyCutShortCleanlyIsNotKept)
{
    const QString docs = folder("docs");
    QByteArray bytes(5242880, 'v');
    // One differing byte, beyond the 1000 that arrive at first, makes the final comparison
    // sensitive to shifted content.
    bytes[4242] = 'w';
    plant("big.bin", bytes);
    // The body ends without a transport error, so only comparing the bytes received with the
    // expected size reveals the loss.
    m_stack->addFault(boost::json::object{
        {"endpoint", "blob:download"}, {"truncateAfterBytes", 1000}, {"truncateMode", "clean"}, {"times", 1}});

    // The run does not throw: the cloud file is counted, nothing is downloaded, and the reason
    // goes into the notice.
    EXPECT_EQ(sync(docs), (VellumixSyncResult{0, 0, 0, 1}));
    EXPECT_EQ(folderSnapshot(docs), (QMap<QString, QByteArray>()));
    EXPECT_EQ(m_app->store.lastRunNotice(),
              QStringLiteral("Die Cloud-Datei „big.bin“ wurde nicht übernommen, weil 1000 statt 5242880 Bytes ankamen."));

    EXPECT_EQ(sync(docs), (VellumixSyncResult{0, 0, 1, 1}));
    EXPECT_EQ(readFile(docs + "/big.bin"), bytes);
    // A clean run clears the notice of the one before.
    EXPECT_FALSE(m_app->store.lastRunNotice());
}

} // namespace
