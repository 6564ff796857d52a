// Cloud entries that try to reach outside a sync folder or over a local file, planted through the reference
// service's own API, and transfers that the service hands out wrongly: the real client, real folders.

#include "services/cloud_api_file_client.h"
#include "services/vellumix_cloud_exception.h"
#include "services/vellumix_file_store.h"
#include "support/account_installation.h"
#include "support/async.h"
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

namespace {

using Installation = SyncInstallation;

class HostileCloudIntegrationTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        if (IsSkipped())
            return;
        m_stack->exportIdentityEnvironment();
        const QString email = Devstack::uniqueEmail(QStringLiteral("hostile"));
        m_app = std::make_unique<Installation>(folder("data"), m_stack->serviceBaseUrl());
        await(m_app->auth.initialize());
        ASSERT_TRUE(await(m_app->auth.registerWithEmailPassword(QStringLiteral("Eve"), email, QStringLiteral("geheim123"))))
            << m_app->auth.errorMessageText().toStdString();
        settleSignInExchanges();
    }

    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // A cloud file at any path the service accepts, uploaded straight through the API as another client would.
    void plant(const QString &cloudPath, const QByteArray &bytes)
    {
        const QString source = m_dir.filePath(QStringLiteral("source.bin"));
        writeFile(source, bytes);
        await(m_app->cloud.uploadFile(std::nullopt, source, QStringLiteral("x"),
                                      QStringLiteral("application/octet-stream"), cloudPath));
    }

    VellumixSyncResult sync(const QString &localPath)
    {
        return await(m_app->store.synchronizeDirectories({{localPath, QString()}}));
    }

    QTemporaryDir m_dir;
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
    ASSERT_TRUE(QFile::link(outside + "/victim.txt", docs + "/link.txt"));
    ASSERT_TRUE(QFile::link(outside + "/created.txt", docs + "/dangling.txt"));
    ASSERT_TRUE(QFile::link("../outside/relative.txt", docs + "/relative.txt"));
    ASSERT_TRUE(QFile::link(outside, docs + "/out"));
    EXPECT_EQ(sync(docs).uploaded, 3);

    struct Case {
        QString cloudPath;
        QString reason;
    };
    QString longPath;
    for (int i = 0; i < 20; ++i)
        longPath += QString(250, QChar(u'a' + i)) + u'/';
    longPath += u"x.txt";
    const QList<Case> cases = {
        {"link.txt", "an ihrer Stelle ein Link liegt."},
        {"dangling.txt", "an ihrer Stelle ein Link liegt."},
        {"relative.txt", "an ihrer Stelle ein Link liegt."},
        {"out/victim.txt", "ein Ordner auf ihrem Weg ein Link ist."},
        {"out/evil.txt", "ein Ordner auf ihrem Weg ein Link ist."},
        {"../file.txt", "an ihrer Stelle schon eine andere lokale Datei liegt."},
        {"/file.txt", "an ihrer Stelle schon eine andere lokale Datei liegt."},
        {"evil:/file.txt", "an ihrer Stelle schon eine andere lokale Datei liegt."},
        {"a//b.txt", "an ihrer Stelle schon eine andere lokale Datei liegt."},
        {"folder", "an ihrer Stelle ein lokaler Ordner liegt."},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral(".txt"), "ihr Name auf diesem System nicht erlaubt ist."},
        {QString(300, u'n') + ".txt", "ein Name in ihrem Pfad für dieses System zu lang ist."},
        {longPath, "ihr Pfad für dieses System zu lang ist."},
    };
    for (const Case &c : cases)
        plant(c.cloudPath, "cloud bytes");
    plant("good.txt", "fine");
    const auto localBefore = folderSnapshot(docs);
    const auto outsideBefore = folderSnapshot(outside);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        m_stack->clearRequests();
        const VellumixSyncResult result = sync(docs);
        EXPECT_EQ(result.uploaded, 0);
        EXPECT_EQ(result.downloaded, run == 0 ? 1 : 0);
        EXPECT_EQ(result.cloudFiles, 3 + cases.size() + 1);
        EXPECT_TRUE(m_stack->requests(QStringLiteral("/api/cloud/upload-url")).empty()) << "no loop of uploads";

        auto localNow = folderSnapshot(docs);
        EXPECT_EQ(localNow.take("good.txt"), QByteArray("fine")) << "the run goes on past the bad entries";
        EXPECT_EQ(localNow, localBefore);
        EXPECT_EQ(folderSnapshot(outside), outsideBefore);

        const QString notice = m_app->store.lastRunNotice().value_or(QString());
        EXPECT_TRUE(notice.startsWith(QStringLiteral("%1 Cloud-Dateien wurden übersprungen. ").arg(cases.size())));
        for (const Case &c : cases) {
            QString shown = c.cloudPath;
            shown.replace(QChar(0), QChar(0xFFFD));
            EXPECT_EQ(notice.count(QStringLiteral("Die Cloud-Datei „%1“ wurde übersprungen, weil %2").arg(shown, c.reason)), 1)
                << c.cloudPath.left(40).toStdString();
        }
    }
}

TEST_F(HostileCloudIntegrationTest, ATransferUrlOfAnotherSchemeIsNeverFollowed)
{
    const QString docs = folder("docs");
    plant("passwd", "cloud bytes");
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "http://10.0.0.1/blob"}) {
        SCOPED_TRACE(url);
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
        EXPECT_EQ(folderSnapshot(docs), (QMap<QString, QByteArray>())) << "nothing written, no temporary file left";
    }
    EXPECT_EQ(sync(docs).downloaded, 1);
    EXPECT_EQ(readFile(docs + "/passwd"), QByteArray("cloud bytes"));
}

TEST_F(HostileCloudIntegrationTest, ABodyCutShortCleanlyIsNotKept)
{
    const QString docs = folder("docs");
    QByteArray bytes(5242880, 'v');
    bytes[4242] = 'w';
    plant("big.bin", bytes);
    m_stack->addFault(boost::json::object{
        {"endpoint", "blob:download"}, {"truncateAfterBytes", 1000}, {"truncateMode", "clean"}, {"times", 1}});

    EXPECT_EQ(sync(docs), (VellumixSyncResult{0, 0, 0, 1}));
    EXPECT_EQ(folderSnapshot(docs), (QMap<QString, QByteArray>()));
    EXPECT_EQ(m_app->store.lastRunNotice(),
              QStringLiteral("Die Cloud-Datei „big.bin“ wurde nicht übernommen, weil 1000 statt 5242880 Bytes ankamen."));

    EXPECT_EQ(sync(docs), (VellumixSyncResult{0, 0, 1, 1}));
    EXPECT_EQ(readFile(docs + "/big.bin"), bytes);
    EXPECT_FALSE(m_app->store.lastRunNotice());
}

} // namespace
