// Synchronisation runs of two installations of one account against the dev stack: real folders, the real
// cloud client, the reference service and Azurite.

#include "net/http_direct_upload.h"
#include "platform/preferences_store.h"
#include "services/cloud_api_file_client.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_cloud_exception.h"
#include "services/vellumix_file_store.h"
#include "sync/file_index.h"
#include "support/account_installation.h"
#include "support/async.h"
#include "support/devstack.h"
#include "support/devstack_test.h"
#include "support/sync_installation.h"
#include "support/test_files.h"
#include "utils/sha1.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Installation = SyncInstallation;

// The registration on the first installation and the sign-in on the second both use this value;
// with two different ones the second could not join the account.
const QString password = QStringLiteral("geheim123");

// Two installations with separate data folders are signed in to one account, so a file can pass
// between them only through the cloud. SetUp registers the account on the first and signs the
// second in to it. The tests then fill local folders, start whole runs with sync() and compare the
// result counts, the bytes on disk and, where traffic matters, the requests the stack recorded.
class SyncIntegrationTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        // A skip raised in the base SetUp ends only that function, so it has to be checked here
        // before the stack is used.
        if (IsSkipped())
            return;
        m_stack->exportIdentityEnvironment();
        // A fresh address per test keeps the cloud empty at the start, which the exact file counts
        // below rely on.
        const QString email = Devstack::uniqueEmail(QStringLiteral("sync"));

        m_first = std::make_unique<Installation>(folder("first-data"), m_stack->serviceBaseUrl());
        await(m_first->auth.initialize());
        ASSERT_TRUE(await(m_first->auth.registerWithEmailPassword(QStringLiteral("Ada"), email, password)))
            << m_first->auth.errorMessageText().toStdString();
        settleSignInExchanges();

        m_second = std::make_unique<Installation>(folder("second-data"), m_stack->serviceBaseUrl());
        await(m_second->auth.initialize());
        ASSERT_TRUE(await(m_second->auth.signInWithEmailPassword(email, password)))
            << m_second->auth.errorMessageText().toStdString();
        settleSignInExchanges();
    }

    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // Both installations map their local folder to the same cloud folder, which is also the prefix
    // of the keys in localHashState(). The result reads local files, uploaded, downloaded, cloud
    // files, with both totals taken before the run moves anything. Exceptions from the run reach
    // the caller.
    static VellumixSyncResult sync(Installation &app, const QString &localPath)
    {
        return await(app.store.synchronizeDirectories({{localPath, QStringLiteral("Dokumente")}}));
    }

    // Turns the expected exception into its message so a test can compare the text. A run that
    // succeeds gives a marker that matches no real message; exceptions of other types pass through
    // and fail the test.
    static QString cloudFailure(Installation &app, const QString &localPath)
    {
        try {
            sync(app, localPath);
        } catch (const VellumixCloudException &error) {
            return error.message();
        }
        return QStringLiteral("<no cloud failure>");
    }

    // Declared before the installations, so it is destroyed after them and their data folders
    // exist as long as they do.
    QTemporaryDir m_dir;
    std::unique_ptr<Installation> m_first;
    std::unique_ptr<Installation> m_second;
};

TEST_F(SyncIntegrationTest, FilesAddedOnEitherSideArriveOnTheOther)
{
    const QString first = folder("first-sync");
    const QString second = folder("second-sync");
    // Large enough to go over the upload's own connection rather than Qt's stack.
    QByteArray big(HttpDirectUpload::minimumBodySize + 5, 'x');
    // One differing byte makes position count: in a body of equal bytes, swapped or shifted pieces
    // would still compare equal. The index has to stay below the body's size.
    big[12345] = 'y';
    writeFile(first + "/brief.txt", "Hallo aus Berlin");
    writeFile(first + "/Bilder/gross.bin", big);

    EXPECT_EQ(sync(*m_first, first), (VellumixSyncResult{2, 2, 0, 0}));
    EXPECT_EQ(sync(*m_second, second), (VellumixSyncResult{0, 0, 2, 2}));
    EXPECT_EQ(readFile(second + "/brief.txt"), QByteArray("Hallo aus Berlin"));
    EXPECT_EQ(readFile(second + "/Bilder/gross.bin"), big);
    // Both sides record the hash of the bytes they moved: the sender while sending, the receiver while
    // receiving.
    for (Installation *app : {m_first.get(), m_second.get()})
        EXPECT_EQ(app->store.localHashState().value(QStringLiteral("Dokumente/Bilder/gross.bin")), Sha1::hexOf(big));

    writeFile(second + "/antwort.txt", "Gruß zurück");
    EXPECT_EQ(sync(*m_second, second), (VellumixSyncResult{3, 1, 0, 2}));
    // The first folder still holds its 2 files when the run counts them, while the cloud already
    // lists 3, so exactly 1 is downloaded.
    EXPECT_EQ(sync(*m_first, first), (VellumixSyncResult{2, 0, 1, 3}));
    EXPECT_EQ(readFile(first + "/antwort.txt"), QByteArray("Gruß zurück"));

    // Nothing changed: one listing, no transfer.
    m_stack->clearRequests();
    EXPECT_EQ(sync(*m_first, first), (VellumixSyncResult{3, 0, 0, 3}));
    EXPECT_EQ(m_stack->requests().size(), 1u);
}

TEST_F(SyncIntegrationTest, AForbiddenPutFailsTheRunWithoutCompletingTheUpload)
{
    // A small body goes through Qt's stack, a large one over the upload's own connection.
    for (const qsizetype size : {qsizetype(3), qsizetype(HttpDirectUpload::minimumBodySize + 1)}) {
        SCOPED_TRACE(size);
        // A folder per size keeps the file of the first pass out of the second run.
        const QString first = folder(QStringLiteral("first-sync-%1").arg(size));
        writeFile(first + "/a.txt", QByteArray(size, 'a'));
        // Without this the second pass would also count the upload-url request of the first and
        // find 2.
        m_stack->clearRequests();
        m_stack->addFault(boost::json::object{{"endpoint", "blob:upload"}, {"status", 403}, {"body", ""}});

        EXPECT_EQ(cloudFailure(*m_first, first), QStringLiteral("Cloud-Upload fehlgeschlagen (403)."));
        // One request shows that the run got as far as asking for an upload address and did not
        // ask for another after the 403.
        EXPECT_TRUE(m_stack->requests(QStringLiteral("/api/cloud/upload-url")).size() == 1u);
        EXPECT_TRUE(m_stack->requests(QStringLiteral("/api/cloud/upload-complete")).empty());
        EXPECT_FALSE(m_first->preferences.readText(FileIndex::filesKey)) << "a failed run saves nothing";
    }
}

TEST_F(SyncIntegrationTest, ADownloadCutOffMidBodyLeavesTheLocalFileAsItWas)
{
    // A hidden file is never uploaded by a run, so the cloud copy comes straight from the client.
    const QString source = folder("source");
    QByteArray cloudBytes(256 * 1024, 'c');
    writeFile(source + "/.notizen", cloudBytes);
    // No file id is passed, so this creates a new cloud file. Its path has to lie under the folder
    // that sync() maps, or the second installation would not find it.
    await(m_first->cloud.uploadFile(std::nullopt, source + "/.notizen", QStringLiteral(".notizen"),
                                    QStringLiteral("application/octet-stream"), QStringLiteral("Dokumente/.notizen")));

    const QString second = folder("second-sync");
    const QByteArray localBytes = "meine eigenen Notizen";
    writeFile(second + "/.notizen", localBytes);
    // Limited to one download, so the second run below gets the whole body.
    m_stack->addFault(boost::json::object{{"endpoint", "blob:download"}, {"closeMidBody", true}, {"times", 1}});

    EXPECT_THROW(sync(*m_second, second), HttpTransportException);
    EXPECT_EQ(readFile(second + "/.notizen"), localBytes);
    // Names with a leading dot are listed only with QDir::Hidden; without it neither the file nor
    // a hidden leftover would show up.
    EXPECT_EQ(QDir(second).entryList(QDir::Files | QDir::Hidden), QStringList({".notizen"})) << "no temporary file left";

    // The next run completes the download.
    EXPECT_EQ(sync(*m_second, second), (VellumixSyncResult{0, 0, 1, 1}));
    EXPECT_EQ(readFile(second + "/.notizen"), cloudBytes);
}

} // namespace
