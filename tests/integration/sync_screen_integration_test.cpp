// The sync screen end to end against the dev stack: the real services as the application wires them, the
// screen rendered offscreen, the reference cloud service and Azurite.

#include "app/service_accessors.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_desktop_sync_service.h"
#include "support/async.h"
#include "support/devstack.h"
#include "support/devstack_test.h"
#include "support/qml_harness.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives the rendered sync screen with real mouse clicks and checks each step twice, in the state
// of the services behind it and in the texts on screen. The account is registered through the auth
// service before the QML loads, so the screen opens without a login. Clicks only start work: every
// one is followed by a wait that runs the event loop until the services report the outcome, and
// only then are values read.
class SyncScreenIntegrationTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        if (IsSkipped())
            return;
        m_stack->exportApplicationEnvironment();
    }

    // A missing item gives a null string, so a comparison with the expected text fails instead of
    // dereferencing null.
    QString text(const char *objectName) const
    {
        QQuickItem *item = m_ui.find(QString::fromLatin1(objectName));
        return item ? item->property("text").toString() : QString();
    }
    // The value item has the same object name in every tile, so it is searched for inside the
    // given tile. A tile that exists has to contain such a child.
    QString tileValue(const char *tile) const
    {
        QQuickItem *item = m_ui.find(QString::fromLatin1(tile));
        return item ? item->findChild<QObject *>(QStringLiteral("infoTileValue"))->property("text").toString() : QString();
    }
    // Clicks the item's centre, mapped from its own coordinates to those of the window, so the
    // item has to lie inside the visible area. A missing item ends only this helper; the test
    // itself goes on to its next check.
    void click(const char *objectName)
    {
        QQuickItem *item = m_ui.find(QString::fromLatin1(objectName));
        ASSERT_TRUE(item) << objectName;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_ui.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    QmlHarness m_ui;
};

TEST_F(SyncScreenIntegrationTest, DefaultFolderUploadCountersUsageAndSignOut)
{
    VellumixAuthService &auth = vellumixAuthService();
    VellumixDesktopSyncService &sync = vellumixDesktopSyncService();
    await(auth.initialize());
    const QString email = Devstack::uniqueEmail(QStringLiteral("screen"));
    ASSERT_TRUE(await(auth.registerWithEmailPassword(QStringLiteral("Ada"), email, QStringLiteral("geheim123"))))
        << auth.errorMessageText().toStdString();

    ASSERT_TRUE(m_ui.loadRoot());
    // Set before the first click, since clicks go to positions within the window.
    m_ui.window()->resize(1100, 1500);
    ASSERT_TRUE(processEventsUntil([&] { return m_ui.isShown(QStringLiteral("desktopSyncScreen")) && sync.usageLoaded(); }, 20000))
        << sync.errorMessageText().toStdString();
    EXPECT_EQ(text("accountLabel"), QStringLiteral("Ada"));

    // The default folder lands in the home directory and is synchronised at once (empty).
    click("createDefaultFolderButton");
    // isSyncing() is also false before the run begins; the first lastSyncAt() value is what shows
    // that a run has finished.
    ASSERT_TRUE(processEventsUntil([&] { return sync.lastSyncAt().has_value() && !sync.isSyncing(); }, 20000))
        << sync.errorMessageText().toStdString();
    const QString home = qEnvironmentVariable("HOME");
    ASSERT_EQ(sync.folders().size(), 1);
    EXPECT_EQ(sync.folders().first().path(), QDir(home).filePath(QStringLiteral("Vellumix")));

    // A file placed there goes up with one run.
    QFile file(QDir(home).filePath(QStringLiteral("Vellumix/Notiz.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray bytes(3000, 'v');
    file.write(bytes);
    // Closing writes out QFile's buffer, so the run started below finds all 3000 bytes.
    file.close();
    // Taken before the click, as the wait below recognises the new run by a changed time. The
    // value exists because the first run has finished.
    const QDateTime before = *sync.lastSyncAt();
    click("syncNowButton");
    ASSERT_TRUE(processEventsUntil([&] { return !sync.isSyncing() && sync.lastSyncAt() != before; }, 20000))
        << sync.errorMessageText().toStdString();
    m_ui.settle();
    EXPECT_EQ(sync.errorMessage(), std::nullopt);
    EXPECT_EQ(sync.lastResult().localFiles, 1);
    EXPECT_EQ(sync.lastResult().uploaded, 1);
    // The requests were not cleared in between, so this also shows that the run on the empty
    // folder completed no upload.
    EXPECT_EQ(m_stack->requests(QStringLiteral("/api/cloud/upload-complete")).size(), 1u);

    // The screen shows what the cloud says.
    const VellumixUsage cloudUsage = await(vellumixCloudApiService().fetchUsage());
    EXPECT_EQ(cloudUsage.fileCount, 1);
    EXPECT_EQ(cloudUsage.usedBytes, bytes.size());
    EXPECT_EQ(sync.usage(), cloudUsage);
    EXPECT_EQ(tileValue("localFilesTile"), QStringLiteral("1 Dateien"));
    EXPECT_EQ(tileValue("uploadedTile"), QStringLiteral("1"));
    EXPECT_EQ(tileValue("downloadedTile"), QStringLiteral("0"));
    // 3000 bytes / 1024 = 2.9297, shown with two decimals as 2.93.
    EXPECT_EQ(text("storageCountText"), QStringLiteral("2.93 KB belegt · 1 Cloud-Dateien"));
    EXPECT_EQ(text("statusPillText"), QStringLiteral("Aktuell"));
    m_ui.screenshot(QStringLiteral("sync-screen-devstack"));

    // "Abmelden" pauses synchronisation, signs out and the gate returns to the login screen.
    click("signOutButton");
    // The login screen alone is not enough: the message is read only once the auth service has
    // finished its work.
    ASSERT_TRUE(processEventsUntil([&] { return m_ui.isShown(QStringLiteral("desktopLoginScreen")) && !auth.isBusy(); }, 20000));
    EXPECT_EQ(auth.infoMessage(), QStringLiteral("Du wurdest abgemeldet."));
    EXPECT_FALSE(sync.syncEnabled());
    // With no timer left, no timed run can start after the sign-out.
    EXPECT_FALSE(sync.hasSyncTimer());
}

} // namespace
