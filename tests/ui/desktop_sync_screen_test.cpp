/*
 * Drives the desktop sync screen through the process-wide services and compares what its named
 * items show with what the services did. SetUp registers the doubles, then initializes the auth
 * service with a remembered user; load or loadStarted brings up the window, and clicks, keys or
 * direct service calls change the state. Much of the work finishes on the event loop, so tests
 * wait with await or processEventsUntil before they look. Gates on HTTP routes hold a run or a
 * usage request halfway. Some tests load a small QML window of their own instead.
 */
#include "app/platform_registry.h"
#include "app/service_accessors.h"
#include "app/sync_bootstrap_starter.h"
#include "platform/linux/linux_data_protection.h"
#include "platform/preferences_store.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_autostart_service.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_file_store.h"
#include "services/vellumix_update_service.h"
#include "support/async.h"
#include "support/fake_identity_provider.h"
#include "support/qml_harness.h"
#include "support/sync_test_doubles.h"
#include "theme/vellumix_theme.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The real screen over the process-wide services; each test runs in a process of its own, so the
// services start fresh. The cloud answers through a routed transport, folders are real temporary folders.
class DesktopSyncScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto &registry = PlatformRegistry::instance();
        auto provider = std::make_unique<FakeIdentityProvider>();
        // The user is in place before initialize() at the end of SetUp, so the auth service finds
        // a remembered account and the window opens on the sync screen instead of the login.
        provider->user = IdentityUser{"uid-1", "ada@example.com", "Ada Lovelace", true};
        m_identity = provider.get();
        registry.setIdentityProvider(std::move(provider));
        auto http = std::make_unique<RoutedHttpClient>();
        // The registry owns the transport from the next line on; this pointer stays for changing
        // routes and counting requests during a test.
        m_http = http.get();
        registry.setHttpClient(std::move(http));
        registry.setDataProtection(
            std::make_unique<LinuxDataProtection>(m_root.filePath(QStringLiteral("key")), false));
        // Passed by address and owned by the fixture, so the picker has to stay alive as long as
        // the services may ask it for a folder.
        registry.setFolderPicker(&m_picker);
        m_http->setStanding("POST", QStringLiteral("/api/auth/firebase-session"), 200,
                            R"({"ok":true,"token":"session-1","userId":"user-1","account":{"uid":"uid-1"}})");
        setUsage(R"({"usedBytes":1610612736,"storageBytes":2147483648,"fileCount":42})");

        m_http->setStanding("GET", QStringLiteral("/api/cloud/files"), 200, R"({"ok":true,"files":[]})");
        // The listing of cloud files is the point where a run can be held. The gate starts open,
        // so runs pass straight through until a test closes it.
        m_http->gate("GET", QStringLiteral("/api/cloud/files"), &m_runGate);
        // The upload address leads back into the same transport, which matches by method and path
        // and ignores the host, so the following PUT is answered by the next route.
        m_http->setStanding("POST", QStringLiteral("/api/cloud/upload-url"), 200,
                            R"({"ok":true,"uploadUrl":"http://127.0.0.1:9/blob/datei","fileId":"f1"})");
        m_http->setStanding("PUT", QStringLiteral("/blob/datei"), 201, "");
        m_http->setStanding("POST", QStringLiteral("/api/cloud/upload-complete"), 200, R"({"ok":true})");
        await(vellumixAuthService().initialize());
    }

    void setUsage(const QByteArray &usage)
    {
        // Wraps the usage object in the reply the service expects. Setting it again replaces the
        // standing answer, which takes effect with the next request and changes nothing already on
        // screen.
        m_http->setStanding("GET", QStringLiteral("/api/purchases/status"), 200, "{\"ok\":true,\"usage\":" + usage + "}");
    }

    VellumixDesktopSyncService &sync() { return vellumixDesktopSyncService(); }

    bool load()
    {
        if (!m_ui.loadRoot())
            return false;
        // At 1100x1500 the whole page fits, as TheScrollBarShowsWheneverThePageOverflows checks,
        // so click(), which presses at a scene position, reaches items without scrolling.
        m_ui.window()->resize(1100, 1500);
        return processEventsUntil([this] { return m_ui.isShown(QStringLiteral("desktopSyncScreen")); });
    }

    // Starts the signed-in area as the bootstrap does and waits for the first run to end.
    bool loadStarted()
    {
        // Both conditions are needed: isSyncing() is also false before the first run has begun,
        // and the loaded usage shows that the start got under way.
        const bool started = load() && processEventsUntil([this] { return sync().usageLoaded() && !sync().isSyncing(); });
        if (!started)
            ADD_FAILURE() << "start failed: " << qPrintable(sync().errorMessageText());
        return started;
    }

    // The named item must exist in the tree; for one that may be absent, ask shown() or find()
    // first.
    QString text(const char *objectName) const { return m_ui.find(QString::fromLatin1(objectName))->property("text").toString(); }
    bool enabled(const char *objectName) const { return m_ui.find(QString::fromLatin1(objectName))->isEnabled(); }
    bool shown(const char *objectName) const { return m_ui.isShown(QString::fromLatin1(objectName)); }
    // The progress strip keeps its room when idle and shows its bar only during a run.
    bool progressShown() const { return m_ui.find(QStringLiteral("syncProgressBar"))->opacity() > 0; }
    QPointF scenePosition(const char *objectName) const
    {
        // A missing item gives (-1, -1), so a comparison with an earlier position fails instead of
        // crashing.
        QQuickItem *item = m_ui.find(QString::fromLatin1(objectName));
        return item ? item->mapToScene(QPointF(0, 0)) : QPointF(-1, -1);
    }
    // Every text on screen now, for what must not be shown.
    QStringList visibleTexts() const
    {
        QStringList texts;
        // A std::function, because the walk calls itself. It stops at a hidden or fully
        // transparent item: opacity is not passed down as a property, so the children of a
        // transparent item would still report 1 and be taken for shown.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (!item->isVisible() || item->opacity() == 0)
                return;
            if (const QVariant value = item->property("text"); value.isValid() && !value.toString().isEmpty())
                texts.append(value.toString());
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(m_ui.window()->contentItem());
        return texts;
    }
    // Shown in the window, and within the part of the page in view when the item scrolls with it.
    bool inView(QQuickItem *item) const
    {
        if (!item || !item->isVisible())
            return false;
        // The whole item has to lie inside the view. In a window 720 high, an unscrolled item from
        // y 700 to 740 counts as out of view although its top can be seen.
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QRectF view(0, 0, m_ui.window()->width(), m_ui.window()->height());
        QQuickItem *scroller = m_ui.find(QStringLiteral("syncScroller"));
        // Climbing the parents tells whether the item belongs to the scrolling page. If so, the
        // visible part is the scroller's rectangle; fixed items are measured against the full
        // window.
        for (QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
            if (parent == scroller)
                view = scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()));
        }
        return view.contains(rect);
    }
    bool inView(const char *objectName) const { return inView(m_ui.find(QString::fromLatin1(objectName))); }
    // ASSERT in a helper returns from the helper alone, so callers wrap this and the show...
    // helpers in ASSERT_NO_FATAL_FAILURE to end the test as well.
    void resize(int width, int height)
    {
        m_ui.window()->resize(width, height);
        // Under a real display the new size arrives with the next events.
        ASSERT_TRUE(processEventsUntil([&] { return m_ui.window()->width() == width && m_ui.window()->height() == height; }));
        m_ui.settle(100);
    }
    void showUpdateBanner()
    {
        m_http->setStanding("GET", QStringLiteral("/api/releases/latest"), 200,
                            R"({"ok":true,"latest":{"platform":"linux","label":"Linux","version":"1.4.0","buildNumber":7,)"
                            R"("updateAvailable":true,"notes":["Schneller","Sicherer","Schöner"]}})");
        // Asks the update service directly instead of pressing the button, so the banner can be
        // had at any window size and scroll position.
        await(vellumixUpdateService().checkForUpdates(true));
        ASSERT_TRUE(processEventsUntil([&] { return shown("updateBanner"); }));
    }
    // The access error of a folder that went away.
    void showRunError()
    {
        // The folder is connected while it exists and removed afterwards, because the wanted error
        // is that of a folder lost later. It stays connected, so the error box remains for the
        // checks that follow.
        const QString gone = makeFolder(QStringLiteral("Weg/Belege"));
        choose(gone);
        QDir(gone).removeRecursively();
        await(sync().syncNow());
        ASSERT_TRUE(processEventsUntil([&] { return shown("errorBox"); }));
    }

    QString tileValue(const char *tile) const
    {
        // Each tile has a child named infoTileValue, so the search starts at the tile and not at
        // the window. An absent tile gives an empty string, which fails the caller's comparison.
        QQuickItem *item = m_ui.find(QString::fromLatin1(tile));
        return item ? item->findChild<QObject *>(QStringLiteral("infoTileValue"))->property("text").toString() : QString();
    }

    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        // The press goes to the window at the item's centre, as a user's would, so the item must
        // be in view and uncovered to receive it. Settling afterwards lets bindings and popups
        // catch up.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_ui.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        m_ui.settle();
    }

    void screenshots(const QString &name)
    {
        for (const bool dark : {false, true}) {
            VellumixTheme::instance().setDark(dark, false);
            m_ui.screenshot(QStringLiteral("sync-screen-%1-%2").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
        // Back to light, so that the steps after a screenshot start from the same theme whichever
        // pictures were taken before.
        VellumixTheme::instance().setDark(false, false);
    }

    QString makeFolder(const QString &relative)
    {
        // HOME is the private folder of the test process, so folders made here do not touch the
        // account running the tests.
        const QString path = QDir(qEnvironmentVariable("HOME")).filePath(relative);
        QDir().mkpath(path);
        return path;
    }

    void choose(const QString &path)
    {
        // The answer must be in the picker before chooseFolder() asks for it.
        m_picker.next = path;
        await(sync().chooseFolder());
    }

    QTemporaryDir m_root;
    FakeIdentityProvider *m_identity = nullptr;
    RoutedHttpClient *m_http = nullptr;
    FakeFolderPicker m_picker;
    TestGate m_runGate;
    // Declared last and therefore destroyed first: the window goes while the picker, the gate and
    // the temporary folder still exist.
    QmlHarness m_ui;
};

// Until the folder list is read the screen claims nothing about folders or the last run: no empty state,
// no "Ordner auswählen", no "Noch nicht synchronisiert"; only then the facts of an account without folders.
TEST_F(DesktopSyncScreenTest, LoadingUntilTheFoldersAreReadThenWithoutFolders)
{
    // The bootstrap's start action is replaced by one that does nothing; otherwise showing the
    // screen would start the service and the state before the folders are read would be gone too
    // soon.
    SyncBootstrapStarter::startAction() = [] {};
    ASSERT_TRUE(load());
    // Guards the premise: if the folders were already read, the checks below would be looking at
    // the wrong state.
    ASSERT_FALSE(sync().foldersLoaded());
    EXPECT_TRUE(shown("folderLoadingBox"));
    EXPECT_FALSE(shown("noFolderBox"));
    EXPECT_FALSE(shown("chooseFolderButton"));
    EXPECT_FALSE(enabled("syncNowButton"));
    const QStringList seen = visibleTexts();
    // contains() on a string list compares whole texts, so each entry has to be the exact wording
    // that the screen uses for an account without folders.
    for (const QString &wrong : {QStringLiteral("Noch kein Ordner ausgewählt"), QStringLiteral("Ordner auswählen"),
                                 QStringLiteral("Noch nicht synchronisiert"), QStringLiteral("0 Dateien"),
                                 QStringLiteral("Noch keine Dateien synchronisiert."),
                                 QStringLiteral("Wähle einen oder mehrere Ordner aus, die automatisch synchronisiert werden sollen.")})
        EXPECT_FALSE(seen.contains(wrong)) << qPrintable(wrong) << " shown before the folders were read";
    EXPECT_EQ(text("statusPillText"), QStringLiteral("Wird geladen ..."));
    EXPECT_EQ(text("folderSummaryText"), QStringLiteral("Ordner werden geladen ..."));
    EXPECT_EQ(tileValue("lastSyncTile"), QStringLiteral("..."));
    screenshots(QStringLiteral("loading"));

    await(sync().initialize());
    m_ui.settle();
    EXPECT_FALSE(shown("folderLoadingBox"));
    EXPECT_EQ(text("accountLabel"), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(text("statusPillText"), QStringLiteral("Ordner auswählen"));
    // initialize() has read the folders but fetched no usage, so the storage card goes on waiting
    // while the folder card already shows facts.
    EXPECT_EQ(text("storageFreeText"), QStringLiteral("Speicherplatz wird geladen ..."));
    EXPECT_EQ(text("storagePercentText"), QStringLiteral("..."));
    EXPECT_EQ(text("storageCountText"), QStringLiteral("Cloud-Status wird aktualisiert"));
    EXPECT_EQ(m_ui.find(QStringLiteral("storageBar"))->property("value").toDouble(), 0.0);
    EXPECT_TRUE(shown("noFolderBox"));
    EXPECT_EQ(text("folderCountBadge"), QStringLiteral("0"));
    EXPECT_EQ(text("folderSummaryText"),
              QStringLiteral("Wähle einen oder mehrere Ordner aus, die automatisch synchronisiert werden sollen."));
    EXPECT_EQ(text("chooseFolderButton"), QStringLiteral("Ordner auswählen"));
    EXPECT_TRUE(enabled("chooseFolderButton"));
    EXPECT_TRUE(enabled("createDefaultFolderButton"));
    EXPECT_FALSE(enabled("syncNowButton"));
    EXPECT_FALSE(enabled("unlinkAllButton"));
    EXPECT_EQ(tileValue("lastSyncTile"), QStringLiteral("Noch nicht synchronisiert"));
    EXPECT_EQ(tileValue("localFilesTile"), QStringLiteral("0 Dateien"));
    EXPECT_EQ(tileValue("uploadedTile"), QStringLiteral("0"));
    EXPECT_EQ(tileValue("downloadedTile"), QStringLiteral("0"));
    EXPECT_FALSE(shown("errorBox"));
    EXPECT_FALSE(progressShown());
    EXPECT_FALSE(shown("updateBannerSlot"));
    EXPECT_FALSE(shown("resumeSyncButton"));
    EXPECT_FALSE(shown("activityList"));
    EXPECT_EQ(text("activityEmptyText"), QStringLiteral("Noch keine Dateien synchronisiert."));
    EXPECT_TRUE(shown("activityEmptyText"));
    screenshots(QStringLiteral("empty"));
}

TEST_F(DesktopSyncScreenTest, TwoFoldersAfterARun)
{
    ASSERT_TRUE(loadStarted());
    // 2147483648 minus 1610612736 bytes leaves 536870912, which is 512.0 MB in steps of 1024, and
    // 1610612736 / 2147483648 is 0.75.
    EXPECT_EQ(text("storageFreeText"), QStringLiteral("512.0 MB frei von 2.00 GB"));
    EXPECT_EQ(text("storagePercentText"), QStringLiteral("75 %"));
    EXPECT_EQ(text("storageCountText"), QStringLiteral("1.50 GB belegt · 42 Cloud-Dateien"));

    click(m_ui.find(QStringLiteral("createDefaultFolderButton")));
    // The click just starts the work. A time of the last sync shows that a run was completed, and
    // the second condition that none is still going.
    ASSERT_TRUE(processEventsUntil([&] { return sync().lastSyncAt().has_value() && !sync().isSyncing(); }));
    const QString projects = makeFolder(QStringLiteral("Arbeit/Projekte"));
    // Written before the folder is chosen, so they are there when it is first synchronised. The
    // default folder is empty, which makes these three the whole count of local files and uploads
    // below. Each QFile closes at the end of its turn, which puts the bytes on disk.
    for (const char *name : {"plan.txt", "notizen.md", "bild.png"}) {
        QFile file(QDir(projects).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("inhalt");
    }
    choose(projects);
    m_ui.settle();

    EXPECT_EQ(text("folderCountBadge"), QStringLiteral("2"));
    EXPECT_EQ(text("folderSummaryText"), QStringLiteral("2 Ordner werden mit Vellumix synchronisiert."));
    EXPECT_EQ(text("chooseFolderButton"), QStringLiteral("Weiteren Ordner hinzufügen"));
    EXPECT_FALSE(shown("noFolderBox"));
    QQuickItem *first = m_ui.find(QStringLiteral("syncFolderTile0"));
    QQuickItem *second = m_ui.find(QStringLiteral("syncFolderTile1"));
    ASSERT_TRUE(first && second);
    // Both tiles use the same names for their children, so a chip has to be looked up below its
    // own tile.
    const auto chip = [](QQuickItem *tile) {
        return tile->findChild<QObject *>(QStringLiteral("folderCloudChip"))->property("text").toString();
    };
    // The first folder connected stands for the top of the cloud storage; a further one is listed
    // under its own folder name, here the last part of Arbeit/Projekte.
    EXPECT_EQ(chip(first), QStringLiteral("Cloud: Hauptordner"));
    EXPECT_EQ(chip(second), QStringLiteral("Cloud: Projekte"));
    EXPECT_EQ(first->findChild<QObject *>(QStringLiteral("folderTileName"))->property("text").toString(),
              QStringLiteral("Vellumix"));

    EXPECT_EQ(text("statusPillText"), QStringLiteral("Aktuell"));
    EXPECT_EQ(tileValue("localFilesTile"), QStringLiteral("3 Dateien"));
    EXPECT_EQ(tileValue("uploadedTile"), QStringLiteral("3"));
    EXPECT_EQ(tileValue("downloadedTile"), QStringLiteral("0"));
    // The time comes from the real clock, so the check covers the ending that a formatted date has
    // and "Noch nicht synchronisiert" lacks.
    EXPECT_TRUE(tileValue("lastSyncTile").endsWith(QStringLiteral("Uhr")));
    screenshots(QStringLiteral("two-folders"));

    // "Trennen" on the second folder leaves the main folder.
    click(second->findChild<QQuickItem *>(QStringLiteral("unlinkFolderButton")));
    ASSERT_TRUE(processEventsUntil([&] { return sync().folders().size() == 1; }));
}

TEST_F(DesktopSyncScreenTest, DuringARun)
{
    ASSERT_TRUE(loadStarted());
    choose(makeFolder(QStringLiteral("Haupt")));
    choose(makeFolder(QStringLiteral("Fotos")));
    // Closed after both folders are chosen. A gate closed earlier would also hold a run begun by
    // choosing, and the test would wait on it.
    m_runGate.close();
    click(m_ui.find(QStringLiteral("syncNowButton")));
    // One waiting request means that the run has reached the cloud listing and is suspended there,
    // so the running state holds still while it is checked.
    ASSERT_TRUE(processEventsUntil([&] { return m_runGate.waiting == 1; }));
    m_ui.settle();

    EXPECT_EQ(text("syncNowButton"), QStringLiteral("Synchronisiert ..."));
    EXPECT_FALSE(enabled("syncNowButton"));
    EXPECT_FALSE(enabled("chooseFolderButton"));
    EXPECT_FALSE(enabled("createDefaultFolderButton"));
    // Unlinking everything stays possible during a run, while unlinking a single folder is locked.
    // Opening a folder changes nothing in the set of folders and stays enabled too.
    EXPECT_TRUE(enabled("unlinkAllButton"));
    EXPECT_EQ(text("statusPillText"), QStringLiteral("Synchronisiert gerade"));
    for (const char *tile : {"syncFolderTile0", "syncFolderTile1"}) {
        QQuickItem *item = m_ui.find(QString::fromLatin1(tile));
        EXPECT_FALSE(item->findChild<QQuickItem *>(QStringLiteral("unlinkFolderButton"))->isEnabled());
        EXPECT_TRUE(item->findChild<QQuickItem *>(QStringLiteral("openFolderButton"))->isEnabled());
    }
    EXPECT_TRUE(progressShown());
    screenshots(QStringLiteral("running"));

    // Lets the held listing be answered, after which the run goes through to its end and the idle
    // labels come back.
    m_runGate.open();
    ASSERT_TRUE(processEventsUntil([&] { return !sync().isSyncing(); }));
    m_ui.settle();
    EXPECT_FALSE(progressShown());
    EXPECT_EQ(text("syncNowButton"), QStringLiteral("Jetzt synchronisieren"));
}

TEST_F(DesktopSyncScreenTest, ErrorBoxForAFolderThatIsGone)
{
    ASSERT_TRUE(loadStarted());
    const QString gone = makeFolder(QStringLiteral("Weg/Belege"));
    choose(gone);
    // Removed after it was connected, so the next run meets a stored folder that no longer exists.
    QDir(gone).removeRecursively();
    click(m_ui.find(QStringLiteral("syncNowButton")));
    ASSERT_TRUE(processEventsUntil([&] { return shown("errorBox"); }));
    EXPECT_EQ(text("errorText"), QStringLiteral("Der Ordner „%1“ existiert nicht mehr.").arg(QDir::toNativeSeparators(gone)));
    EXPECT_EQ(text("statusPillText"), QStringLiteral("Fehler"));
    screenshots(QStringLiteral("error"));

    // The first click opens the question and the second answers it; the folders stay connected
    // until then.
    click(m_ui.find(QStringLiteral("unlinkAllButton")));
    click(m_ui.find(QStringLiteral("confirmUnlinkAllButton")));
    // The error belonged to the connected folder, so unlinking takes the box away without another
    // run.
    ASSERT_TRUE(processEventsUntil([&] { return !shown("errorBox"); }));
    EXPECT_TRUE(shown("noFolderBox"));
}

TEST_F(DesktopSyncScreenTest, AReplacedFolderShowsItsConfirmButtonBesideTheMessage)
{
    ASSERT_TRUE(loadStarted());
    const QString path = makeFolder(QStringLiteral("Ablage"));
    choose(path);
    m_ui.settle();
    QQuickItem *tile = m_ui.find(QStringLiteral("syncFolderTile0"));
    ASSERT_TRUE(tile);
    QQuickItem *confirm = tile->findChild<QQuickItem *>(QStringLiteral("confirmFolderButton"));
    ASSERT_TRUE(confirm);
    // The button is part of the tile from the beginning and merely hidden, so the same pointer can
    // be used before, during and after the error.
    EXPECT_FALSE(confirm->isVisible());

    const QString other = makeFolder(QStringLiteral("Fremd"));
    // The old folder is moved aside and a link to another one put in its place. The path still
    // leads to an existing directory, so a test for existence alone would not notice the exchange.
    ASSERT_TRUE(QDir().rename(path, path + QStringLiteral(".alt")));
    ASSERT_TRUE(QFile::link(other, path));
    const int runs = m_http->count("GET", QStringLiteral("/api/cloud/files"));
    click(m_ui.find(QStringLiteral("syncNowButton")));
    ASSERT_TRUE(processEventsUntil([&] { return shown("errorBox"); }));
    EXPECT_EQ(text("errorText"), QStringLiteral("Der Sync-Ordner %1 ist nicht mehr derselbe Ordner wie beim Verbinden. "
                                                "Bitte bestätige ihn, bevor synchronisiert wird.")
                                     .arg(path));
    EXPECT_EQ(text("statusPillText"), QStringLiteral("Fehler"));
    EXPECT_TRUE(confirm->isVisible());
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_EQ(confirm->property("text").toString(), QStringLiteral("Ordner bestätigen"));
    // The listing count is unchanged: the run stopped at the exchanged folder before it asked the
    // cloud for anything.
    EXPECT_EQ(m_http->count("GET", QStringLiteral("/api/cloud/files")), runs);
    screenshots(QStringLiteral("replaced-folder"));

    // Confirming takes the folder now at the path and synchronises it.
    click(confirm);
    // The extra listing shows that the confirmed run has begun. Waiting for isSyncing() to be
    // false alone could succeed before it starts.
    ASSERT_TRUE(processEventsUntil([&] {
        return m_http->count("GET", QStringLiteral("/api/cloud/files")) == runs + 1 && !sync().isSyncing();
    }));
    m_ui.settle();
    EXPECT_FALSE(shown("errorBox"));
    EXPECT_FALSE(confirm->isVisible());
    EXPECT_TRUE(sync().foldersAwaitingConfirmation().isEmpty());
    // The folder watcher may start one more run for the replaced folder; it ends up to date as well.
    EXPECT_TRUE(processEventsUntil([&] { return text("statusPillText") == QStringLiteral("Aktuell"); }));
}

TEST_F(DesktopSyncScreenTest, UsageOfNothingAndAboveTheQuota)
{
    // Set before the start, because the first usage request is made then. With a quota of 0 the
    // share would be 0 / 0; the screen has to show 0 % and an empty bar.
    setUsage(R"({"usedBytes":0,"storageBytes":0,"fileCount":0})");
    ASSERT_TRUE(loadStarted());
    EXPECT_EQ(text("storageFreeText"), QStringLiteral("0 B frei von 0 B"));
    EXPECT_EQ(text("storagePercentText"), QStringLiteral("0 %"));
    EXPECT_EQ(m_ui.find(QStringLiteral("storageBar"))->property("value").toDouble(), 0.0);
    screenshots(QStringLiteral("usage-zero"));

    // 3221225472 of 2147483648 bytes is a share of 1.5. The percentage and the bar stop at 100 %
    // and 1.0, and the free space at 0 B instead of going below zero, while the used amount keeps
    // its true 3.00 GB.
    setUsage(R"({"usedBytes":3221225472,"storageBytes":2147483648,"fileCount":7})");
    await(sync().refreshUsage());
    m_ui.settle();
    EXPECT_EQ(text("storageFreeText"), QStringLiteral("0 B frei von 2.00 GB"));
    EXPECT_EQ(text("storagePercentText"), QStringLiteral("100 %"));
    EXPECT_EQ(m_ui.find(QStringLiteral("storageBar"))->property("value").toDouble(), 1.0);
    EXPECT_EQ(text("storageCountText"), QStringLiteral("3.00 GB belegt · 7 Cloud-Dateien"));
    screenshots(QStringLiteral("usage-over-quota"));
}

TEST_F(DesktopSyncScreenTest, FormattersInQml)
{
    ASSERT_TRUE(load());
    QQmlComponent component(&m_ui.engine());
    component.setData(R"(
        import QtQml
        import Vellumix
        QtObject {
            property var sizes: [0, 1023, 1536, 10240, 2147483648].map(b => Formatters.formatFileSize(b))
            property string date: Formatters.formatDateTime(new Date(2024, 2, 5, 7, 8))
            property string never: Formatters.formatDateTime(new Date(NaN))
        })", QUrl());
    std::unique_ptr<QObject> object(component.create());
    // create() gives null when the QML does not compile, and errorString() then tells where.
    ASSERT_TRUE(object) << qPrintable(component.errorString());
    // Units step by 1024: 1023 stays in bytes, without decimals, and 1536 / 1024 gives 1.50. Below
    // 10 a figure has two decimals, from 10 on one, hence "10.0 KB".
    EXPECT_EQ(object->property("sizes").toStringList(),
              (QStringList{"0 B", "1023 B", "1.50 KB", "10.0 KB", "2.00 GB"}));
    // Months count from 0 in a JavaScript Date, so the 2 above is March; day, month and hour are
    // padded to two digits.
    EXPECT_EQ(object->property("date").toString(), QStringLiteral("05.03.2024, 07:08 Uhr"));
    // A date made from NaN is invalid and stands for a sync that has not happened yet.
    EXPECT_EQ(object->property("never").toString(), QStringLiteral("Noch nicht synchronisiert"));
}

TEST_F(DesktopSyncScreenTest, SignOutPausesAndReturnsToTheLoginScreen)
{
    ASSERT_TRUE(loadStarted());
    choose(makeFolder(QStringLiteral("Haupt")));
    click(m_ui.find(QStringLiteral("signOutButton")));
    ASSERT_TRUE(processEventsUntil([&] { return shown("desktopLoginScreen"); }));
    // With the account gone, neither the automatic sync nor its timer may go on.
    EXPECT_FALSE(sync().syncEnabled());
    EXPECT_FALSE(sync().hasSyncTimer());
    // Nothing of the account that left is held for whoever signs in next; its folders stay stored.
    EXPECT_TRUE(sync().folders().isEmpty());
    EXPECT_TRUE(PlatformRegistry::instance().preferences()->readText(QString::fromLatin1(VellumixDesktopSyncService::foldersKey))
                    .value_or(QString())
                    .contains(QStringLiteral("Haupt")));
}

// The next account never sees the storage of the one before, and the percentage keeps its place from
// "..." to any figure.
TEST_F(DesktopSyncScreenTest, SigningInAgainShowsOnlyTheNewStorageInTheSamePlace)
{
    ASSERT_TRUE(loadStarted());
    // Under a real display the size set at load arrives with the next events.
    ASSERT_TRUE(processEventsUntil([&] { return m_ui.window()->width() == 1100; }));
    m_ui.settle();
    ASSERT_EQ(text("storagePercentText"), QStringLiteral("75 %"));
    // The rectangle covers place and size. To stay equal from "75 %" to "..." to "10 %", the item
    // needs a width that does not follow its text.
    const auto geometry = [&] {
        QQuickItem *percent = m_ui.find(QStringLiteral("storagePercentText"));
        return percent->mapRectToScene(QRectF(0, 0, percent->width(), percent->height()));
    };
    const auto before = geometry();
    click(m_ui.find(QStringLiteral("signOutButton")));
    // The login screen shows once the user is gone; the sign-out itself ends a moment later.
    ASSERT_TRUE(processEventsUntil([&] { return shown("desktopLoginScreen") && !vellumixAuthService().isBusy(); }));
    EXPECT_FALSE(sync().usageLoaded());

    // Held from before the sign-in, so the new account's usage request is caught on its way and
    // the time before its answer can be examined. Figures kept from the first account would show
    // up here.
    TestGate usage;
    usage.close();
    m_http->gate("GET", QStringLiteral("/api/purchases/status"), &usage);
    // 536870912 of 5368709120 bytes is one tenth, clearly different from the 75 % of the first
    // account.
    setUsage(R"({"usedBytes":536870912,"storageBytes":5368709120,"fileCount":3})");
    m_identity->user = IdentityUser{"uid-2", "grace@example.com", "Grace Hopper", true};
    ASSERT_TRUE(await(vellumixAuthService().signInWithEmailPassword(QStringLiteral("grace@example.com"),
                                                                     QStringLiteral("geheim123"))));
    // A waiting request proves that the usage was asked for and is still unanswered; the login
    // screen has given way to the sync screen by then.
    ASSERT_TRUE(processEventsUntil([&] { return shown("desktopSyncScreen") && usage.waiting > 0; }));
    m_ui.settle();
    EXPECT_EQ(text("storagePercentText"), QStringLiteral("..."));
    EXPECT_EQ(text("storageFreeText"), QStringLiteral("Speicherplatz wird geladen ..."));
    // Same rectangle as with the first account's figure, although the text is now the placeholder.
    EXPECT_EQ(geometry(), before);

    usage.open();
    ASSERT_TRUE(processEventsUntil([&] { return sync().usageLoaded(); }));
    m_ui.settle();
    EXPECT_EQ(text("storagePercentText"), QStringLiteral("10 %"));
    EXPECT_EQ(geometry(), before);
}

// A run that starts and ends moves nothing on the page: the header keeps one layout whatever the status
// says, the button just clicked stays under the pointer, and the progress is on screen without scrolling.
TEST_F(DesktopSyncScreenTest, NothingMovesWhenARunStartsAndEnds)
{
    ASSERT_TRUE(loadStarted());
    choose(makeFolder(QStringLiteral("Haupt")));
    struct Size {
        int width;
        int height;
    };
    // Taken from the window itself, so the test follows when the minimum size is changed.
    const Size smallest{m_ui.window()->minimumWidth(), m_ui.window()->minimumHeight()};
    for (const Size size : {Size{1280, 720}, smallest}) {
        SCOPED_TRACE(size.width);
        m_ui.window()->resize(size.width, size.height);
        // Under a real display the new size arrives with the next events.
        ASSERT_TRUE(processEventsUntil([&] { return m_ui.window()->width() == size.width; }));
        m_ui.settle(200);
        // Spread over the header, the storage card and the row of actions, so a shift in either
        // the upper or the lower part of the page is noticed.
        const char *watched[] = {"statusPill", "checkUpdatesButton", "signOutButton", "storageCard",
                                 "syncNowButton", "unlinkAllButton"};
        // Measured while idle and anew for each size, since the layout differs between the two.
        QList<QPointF> before;
        for (const char *name : watched)
            before.append(scenePosition(name));

        m_runGate.close();
        // The button may be below the fold at this size: pressed directly.
        QMetaObject::invokeMethod(m_ui.find(QStringLiteral("syncNowButton")), "clicked");
        ASSERT_TRUE(processEventsUntil([&] { return m_runGate.waiting == 1; }));
        m_ui.settle();
        ASSERT_EQ(text("statusPillText"), QStringLiteral("Synchronisiert gerade"));
        for (int i = 0; i < before.size(); ++i)
            EXPECT_EQ(scenePosition(watched[i]), before[i]) << watched[i] << " during the run";
        QQuickItem *bar = m_ui.find(QStringLiteral("syncProgressBar"));
        // The lower edge of the bar in scene coordinates must not lie below the window's height,
        // with the page not scrolled for it.
        EXPECT_LE(bar->mapToScene(QPointF(0, bar->height())).y(), size.height) << "progress visible without scrolling";
        screenshots(QStringLiteral("running-%1x%2").arg(size.width).arg(size.height));

        // Opened again in each round, so that the next size starts from an idle service.
        m_runGate.open();
        ASSERT_TRUE(processEventsUntil([&] { return !sync().isSyncing(); }));
        m_ui.settle();
        for (int i = 0; i < before.size(); ++i)
            EXPECT_EQ(scenePosition(watched[i]), before[i]) << watched[i] << " after the run";
    }
}

// One large file among small ones: the bar and the line follow the bytes of the whole run, not the count of
// files, which would sit near its end for as long as the large one takes.
TEST_F(DesktopSyncScreenTest, ProgressFollowsTheBytesOfTheRun)
{
    ASSERT_TRUE(loadStarted());
    const QString folder = makeFolder(QStringLiteral("Haupt"));
    choose(folder);
    // 4 MiB beside 10 bytes. Counted by files, finishing the small one would already be half of
    // the run; counted by bytes it is next to nothing.
    for (const auto &[name, size] : {std::pair{"gross.bin", 4 * 1024 * 1024}, std::pair{"klein.txt", 10}}) {
        QFile file(folder + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'v'));
    }
    // RoutedHttpClient reports half of a body as sent when the request meets a closed gate, so
    // this gate produces the halfway state that is checked below.
    TestGate sending;
    sending.close();
    m_http->gate("PUT", QStringLiteral("/blob/datei"), &sending);
    QMetaObject::invokeMethod(m_ui.find(QStringLiteral("syncNowButton")), "clicked");
    // Both uploads are under way at the same time and held. Waiting for two makes sure that both
    // half reports have come in.
    ASSERT_TRUE(processEventsUntil([&] { return sending.waiting == 2; }));
    m_ui.settle(200);

    // Sent so far are 2097152 + 5 bytes of 4194304 + 10, shown as 2.00 MB of 4.00 MB. No file is
    // finished yet, so the count of files reads 0 of 2.
    EXPECT_EQ(text("syncProgressText"), QStringLiteral("0 von 2 Dateien · 2.00 MB von 4.00 MB · gross.bin, klein.txt"));
    // Half of the bytes puts the bar at 0.5, whereas the count of finished files would leave it at
    // 0.
    EXPECT_NEAR(m_ui.find(QStringLiteral("syncProgressBar"))->property("value").toReal(), 0.5, 0.01);
    screenshots(QStringLiteral("progress-bytes"));

    sending.open();
    ASSERT_TRUE(processEventsUntil([&] { return !sync().isSyncing(); }));
    EXPECT_EQ(sync().lastResult().uploaded, 2);
}

TEST_F(DesktopSyncScreenTest, AlleOrdnerTrennenAsksFirst)
{
    ASSERT_TRUE(loadStarted());
    choose(makeFolder(QStringLiteral("Haupt")));
    click(m_ui.find(QStringLiteral("unlinkAllButton")));
    // The question has to be there right after the click, while the folder is still connected.
    ASSERT_TRUE(shown("confirmUnlinkAllButton"));
    screenshots(QStringLiteral("unlink-all-confirmation"));
    click(m_ui.find(QStringLiteral("cancelUnlinkAllButton")));
    ASSERT_TRUE(processEventsUntil([&] { return !shown("confirmUnlinkAllButton"); }));
    EXPECT_EQ(sync().folders().size(), 1) << "cancelled: nothing unlinked";

    // Cancelling has closed the question, so it must be asked again before the second attempt may
    // unlink anything.
    click(m_ui.find(QStringLiteral("unlinkAllButton")));
    click(m_ui.find(QStringLiteral("confirmUnlinkAllButton")));
    ASSERT_TRUE(processEventsUntil([&] { return sync().folders().isEmpty(); }));
    EXPECT_TRUE(processEventsUntil([&] { return !shown("confirmUnlinkAllButton"); }));
}

// "Update prüfen" always answers: the banner for a newer release, otherwise a short note.
TEST_F(DesktopSyncScreenTest, UpdatePruefenAnswersEvenWithoutAnUpdate)
{
    ASSERT_TRUE(loadStarted());
    struct Case {
        const char *what;
        int status;
        QByteArray body;
        QString notice;
    };
    // The first answer is a proper reply without an update; the second is an error status with an
    // HTML body, which cannot be read as the JSON reply and still has to end in a message for the
    // user.
    const QList<Case> cases{
        {"up to date", 200,
         R"({"ok":true,"latest":{"platform":"windows","label":"Desktop","version":"1.0.0","buildNumber":1,"updateAvailable":false,"notes":[]}})",
         QStringLiteral("Vellumix ist aktuell.")},
        {"service trouble", 503, "<html>Wartung</html>",
         QStringLiteral("Die Versionsprüfung ist gerade nicht möglich. Bitte versuche es später erneut.")},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.what);
        // Replaces the answer of the case before, since a route has one standing answer at a time.
        m_http->setStanding("GET", QStringLiteral("/api/releases/latest"), scenario.status, scenario.body);
        click(m_ui.find(QStringLiteral("checkUpdatesButton")));
        ASSERT_TRUE(processEventsUntil([&] { return shown("updateNotice"); }));
        EXPECT_EQ(text("updateNoticeText"), scenario.notice);
        // Neither case brings a newer release, so the place of the banner stays hidden while the
        // note is shown.
        EXPECT_FALSE(shown("updateBannerSlot"));
        screenshots(QStringLiteral("update-notice-%1").arg(scenario.status));
    }
}

// With no program to show a folder, "Im Explorer öffnen" says so beside the folders instead of doing
// nothing; it is not the run's error, and the user puts it away.
TEST_F(DesktopSyncScreenTest, ImExplorerOeffnenWithoutAProgramSaysSoBesideTheFolders)
{
    // With xdg-open installed the click would start a real program and no message would come,
    // because SetUp registers no folder system of its own.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "this machine has an opener; DesktopOpener's own test covers one that finds no program";
    ASSERT_TRUE(loadStarted());
    choose(makeFolder(QStringLiteral("Haupt")));
    click(m_ui.find(QStringLiteral("syncFolderTile0"))->findChild<QQuickItem *>(QStringLiteral("openFolderButton")));
    ASSERT_TRUE(processEventsUntil([&] { return shown("folderMessageBox"); }));
    EXPECT_EQ(text("folderMessageText"),
              QStringLiteral("Ordner konnte nicht geöffnet werden: Es ist kein Programm eingerichtet, das dies öffnen kann."));
    EXPECT_FALSE(shown("errorBox"));
    // The failed opening leaves the state of the last run alone, so the pill keeps saying that all
    // is up to date.
    EXPECT_EQ(text("statusPillText"), QStringLiteral("Aktuell"));
    screenshots(QStringLiteral("folder-message"));

    click(m_ui.find(QStringLiteral("dismissFolderMessageButton")));
    EXPECT_TRUE(processEventsUntil([&] { return !shown("folderMessageBox"); }));
}

} // namespace

namespace {

TEST_F(DesktopSyncScreenTest, StartAtLoginIsOffUntilSwitchedOnAndWritesTheAutostartEntry)
{
    ASSERT_TRUE(loadStarted());
    m_ui.settle();
    QQuickItem *toggle = m_ui.find(QStringLiteral("autostartSwitch"));
    ASSERT_TRUE(toggle);
    EXPECT_EQ(text("autostartSwitch"), QStringLiteral("Mit der Anmeldung starten"));
    EXPECT_FALSE(toggle->property("checked").toBool());
    // XDG_CONFIG_HOME points into the private folder of the test process, so the autostart entry
    // of the real account is neither read nor written.
    const QString entry = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("autostart/app.vellumix.Vellumix.desktop"));
    // Starting the signed-in area must not have written the entry by itself.
    EXPECT_FALSE(QFile::exists(entry));

    click(toggle);
    // The file is looked for besides the service and the switch, since it is the entry on disk
    // that makes the desktop start the program.
    EXPECT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(vellumixAutostartService().isEnabled());
    EXPECT_TRUE(toggle->property("checked").toBool());

    // Switching off removes the entry altogether instead of leaving a disabled one behind.
    click(toggle);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(toggle->property("checked").toBool());
}

} // namespace

namespace {

// The main action and the run's error are on screen at the default size and at the smallest the window
// allows, with the error box and the update banner shown, and neither of them moves the buttons.
TEST_F(DesktopSyncScreenTest, MainActionInViewWithTheErrorAndTheBannerAtEverySize)
{
    ASSERT_TRUE(loadStarted());
    choose(makeFolder(QStringLiteral("Haupt")));
    struct Size {
        int width;
        int height;
    };
    const QList<Size> sizes{{1280, 720}, {m_ui.window()->minimumWidth(), m_ui.window()->minimumHeight()}};
    const char *buttons[] = {"syncNowButton", "unlinkAllButton"};
    // First index the size, second the button. Both sizes are measured before the error and the
    // banner appear, because those stay once shown and no undisturbed position could be taken
    // afterwards.
    QList<QList<QPointF>> before;
    for (const Size size : sizes) {
        ASSERT_NO_FATAL_FAILURE(resize(size.width, size.height));
        before.append({scenePosition(buttons[0]), scenePosition(buttons[1])});
    }

    // The error comes first, then the banner, and both remain for the two rounds below, so each
    // size is checked with the page at its fullest.
    ASSERT_NO_FATAL_FAILURE(showRunError());
    ASSERT_NO_FATAL_FAILURE(showUpdateBanner());
    for (int i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(sizes[i].width).arg(sizes[i].height).toStdString());
        ASSERT_NO_FATAL_FAILURE(resize(sizes[i].width, sizes[i].height));
        // Being in view is not enough: the position must also equal the one measured without error
        // and banner at the same size.
        for (int b = 0; b < 2; ++b) {
            EXPECT_TRUE(inView(buttons[b])) << buttons[b];
            EXPECT_EQ(scenePosition(buttons[b]), before[i][b]) << buttons[b] << " moved by the error or the banner";
        }
        EXPECT_TRUE(enabled("syncNowButton"));
        EXPECT_TRUE(inView("errorBox"));
        EXPECT_TRUE(inView("statusPill"));
        screenshots(QStringLiteral("error-and-banner-%1x%2").arg(sizes[i].width).arg(sizes[i].height));
    }
}

// The scroll bar shows whenever the page is taller than the window, before anything was scrolled, and
// not when everything fits.
TEST_F(DesktopSyncScreenTest, TheScrollBarShowsWheneverThePageOverflows)
{
    ASSERT_TRUE(loadStarted());
    const auto scrollBarShown = [&] {
        // The bar can count as visible while its handle has faded out, so the handle's opacity is
        // checked as well.
        QQuickItem *bar = m_ui.find(QStringLiteral("pageScrollBar"));
        QQuickItem *handle = bar ? bar->property("contentItem").value<QQuickItem *>() : nullptr;
        return bar && bar->isVisible() && handle && handle->opacity() > 0;
    };
    struct Case {
        int width;
        int height;
        bool overflows;
    };
    // The first size is the one load() uses, where everything fits; the second is the smallest the
    // window allows, where the page is taller than its view.
    for (const Case scenario : {Case{1100, 1500, false}, Case{m_ui.window()->minimumWidth(), m_ui.window()->minimumHeight(), true}}) {
        SCOPED_TRACE(scenario.height);
        ASSERT_NO_FATAL_FAILURE(resize(scenario.width, scenario.height));
        QQuickItem *scroller = m_ui.find(QStringLiteral("syncScroller"));
        // Confirms that the size really gives the case it stands for. Should the page grow or
        // shrink, the test stops here instead of passing on a wrong premise.
        ASSERT_EQ(scroller->property("contentHeight").toReal() > scroller->height(), scenario.overflows);
        EXPECT_EQ(scrollBarShown(), scenario.overflows);
    }
}

// Enter, the keypad's Enter and Space each press the focused button once, a switch as well.
TEST_F(DesktopSyncScreenTest, EnterAndSpacePressTheFocusedControl)
{
    ASSERT_TRUE(loadStarted());
    m_http->setStanding("GET", QStringLiteral("/api/releases/latest"), 200,
                        R"({"ok":true,"latest":{"version":"1.0.0","updateAvailable":false,"notes":[]}})");
    // Keys reach the focused item through an active window, so the window asks to be activated
    // before focus is set.
    m_ui.window()->requestActivate();
    QQuickItem *check = m_ui.find(QStringLiteral("checkUpdatesButton"));
    QQuickItem *toggle = m_ui.find(QStringLiteral("autostartSwitch"));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        // Counted anew for each key, so that the comparison below shows exactly one request for
        // one press.
        const int checks = m_http->count("GET", QStringLiteral("/api/releases/latest"));
        check->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_ui.window(), key);
        // The next key needs the button enabled again, so the check has to be over before the loop
        // goes on.
        EXPECT_TRUE(processEventsUntil([&] { return !vellumixUpdateService().isChecking() && check->isEnabled(); }));
        EXPECT_EQ(m_http->count("GET", QStringLiteral("/api/releases/latest")), checks + 1);

        // Compared with the state before, not with a fixed value, as the three keys flip the same
        // switch: Return turns it on, Enter off and Space on again.
        const bool wasOn = toggle->property("checked").toBool();
        toggle->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_ui.window(), key);
        m_ui.settle();
        EXPECT_NE(toggle->property("checked").toBool(), wasOn);
        EXPECT_EQ(vellumixAutostartService().isEnabled(), !wasOn);
    }
}

// Tab visits every control of the page, the update banner and a folder tile included, in reading order;
// whichever it lands on is scrolled into view on the smallest window.
TEST_F(DesktopSyncScreenTest, TabReachesEveryControlInReadingOrderAndShowsIt)
{
    ASSERT_TRUE(loadStarted());
    choose(makeFolder(QStringLiteral("Haupt")));
    // The banner brings two more buttons into the tab order, and the chosen folder gives the tile
    // with its own two.
    ASSERT_NO_FATAL_FAILURE(showUpdateBanner());
    ASSERT_NO_FATAL_FAILURE(resize(m_ui.window()->minimumWidth(), m_ui.window()->minimumHeight()));
    m_ui.window()->requestActivate();
    m_ui.settle();

    QStringList visited;
    // Twelve stops are expected. The limit of 30 ends the loop even if the focus never comes back
    // to where it began.
    for (int step = 0; step < 30; ++step) {
        QTest::keyClick(m_ui.window(), Qt::Key_Tab);
        m_ui.settle(30);
        QQuickItem *focused = m_ui.window()->activeFocusItem();
        ASSERT_TRUE(focused);
        const QString name = focused->objectName();
        // Round again to the header, which the page scrolls back to.
        EXPECT_TRUE(inView(focused)) << qPrintable(name) << " has the focus out of view";
        // Checked after the view test, so that scrolling back up to the first control is covered
        // too, but it is not entered a second time.
        if (!visited.isEmpty() && name == visited.first())
            break;
        visited.append(name);
        if (name == u"autostartSwitch")
            screenshots(QStringLiteral("focus-scrolled-into-view"));
    }
    // Comparing the whole list finds a control that was left out as well as one out of order.
    EXPECT_EQ(visited, (QStringList{"checkUpdatesButton", "signOutButton", "openDownloadButton", "postponeUpdateButton",
                                    "openFolderButton", "unlinkFolderButton", "chooseFolderButton",
                                    "createDefaultFolderButton", "cloudChangesSwitch", "autostartSwitch", "syncNowButton",
                                    "unlinkAllButton"}));
}

// A paused account (after a sign-out, say) is offered the way back to automatic synchronisation.
TEST_F(DesktopSyncScreenTest, APausedAccountCanResume)
{
    ASSERT_TRUE(loadStarted());
    choose(makeFolder(QStringLiteral("Haupt")));
    EXPECT_FALSE(shown("resumeSyncButton"));
    // Called directly, without a sign-out: the account is paused, yet the signed-in screen stays
    // and can offer the resumption.
    await(sync().pauseForSignOut());
    m_ui.settle();
    EXPECT_EQ(text("statusPillText"), QStringLiteral("Pausiert"));
    ASSERT_TRUE(shown("resumeSyncButton"));
    EXPECT_EQ(text("resumeSyncButton"), QStringLiteral("Synchronisierung fortsetzen"));
    EXPECT_TRUE(inView("resumeSyncButton"));
    screenshots(QStringLiteral("paused"));

    const int runs = m_http->count("GET", QStringLiteral("/api/cloud/files"));
    click(m_ui.find(QStringLiteral("resumeSyncButton")));
    // The run the resumption starts lists the cloud, and has ended.
    ASSERT_TRUE(processEventsUntil([&] {
        return sync().syncEnabled() && m_http->count("GET", QStringLiteral("/api/cloud/files")) > runs
            && !sync().isSyncing();
    }));
    EXPECT_TRUE(sync().hasSyncTimer());
    m_ui.settle();
    EXPECT_FALSE(shown("resumeSyncButton"));
    EXPECT_EQ(text("statusPillText"), QStringLiteral("Aktuell"));
}

// Storage figures that cannot be fetched read as not available, with the reason, not as loading for good.
TEST_F(DesktopSyncScreenTest, UsageThatCannotBeFetchedSaysWhy)
{
    // Set before the start so that the very first usage request fails; figures fetched earlier
    // would otherwise be there to show.
    m_http->setStanding("GET", QStringLiteral("/api/purchases/status"), 503, "<html>Wartung</html>");
    // The bootstrap's own start is switched off and startForAuthenticatedUser() awaited below,
    // which gives the test a definite moment at which the attempt has ended.
    SyncBootstrapStarter::startAction() = [] {};
    ASSERT_TRUE(load());
    await(sync().startForAuthenticatedUser());
    m_ui.settle();
    // The card must repeat this text, so an empty one would make the comparison below meaningless.
    ASSERT_FALSE(sync().usageErrorText().isEmpty());
    EXPECT_EQ(text("storageFreeText"), QStringLiteral("Speicherplatz nicht verfügbar"));
    EXPECT_EQ(text("storageCountText"), sync().usageErrorText());
    EXPECT_NE(text("storagePercentText"), QStringLiteral("..."));
    EXPECT_FALSE(visibleTexts().contains(QStringLiteral("Speicherplatz wird geladen ...")));
    screenshots(QStringLiteral("usage-error"));
}

// Each kind of file event reads in German; a skipped file says why.
TEST_F(DesktopSyncScreenTest, ActivityRowsNameWhatHappened)
{
    // Only the row component is loaded, with made-up entries, so all four kinds appear without
    // runs that would have to produce them.
    ASSERT_TRUE(m_ui.loadWindow(R"(
        import QtQuick
        import QtQuick.Controls
        import Vellumix
        ApplicationWindow {
            width: 640; height: 300; visible: true
            color: Theme.colors.surface
            Column {
                x: 24; y: 24; width: parent.width - 48
                Repeater {
                    model: [
                        { kind: "uploaded", path: "Berichte/q1.pdf", at: new Date(2026, 11, 17, 9, 5) },
                        { kind: "downloaded", path: "Projekte/plan.txt", at: new Date(2026, 11, 17, 9, 4) },
                        { kind: "skipped", path: "Fotos/riesig.raw", reason: "Die Datei ist zu groß.", at: new Date(2026, 11, 17, 9, 3) },
                        { kind: "conflict", path: "notizen (Konflikt).md", at: new Date(2026, 11, 17, 9, 2) }
                    ]
                    delegate: ActivityRow { required property var modelData; width: parent.width; entry: modelData }
                }
            }
        })"));
    QStringList labels;
    QStringList times;
    // Rows of a Repeater share their object names, so a single find() would not do; the walk
    // collects them in the order of the items, which is that of the model.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == u"activityLabel")
            labels.append(item->property("text").toString());
        if (item->objectName() == u"activityTime")
            times.append(item->property("text").toString());
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(m_ui.window()->contentItem());
    EXPECT_EQ(labels, (QStringList{"Hochgeladen", "Heruntergeladen", "Übersprungen: Die Datei ist zu groß.", "Konfliktkopie"}));
    // Month 11 of a JavaScript Date is December, and the formatter pads 9:05 to 09:05.
    EXPECT_EQ(times.first(), QStringLiteral("17.12.2026, 09:05 Uhr"));
    m_ui.screenshot(QStringLiteral("activity-rows"));
}

// Changes from the cloud are left alone until switched on; the choice is kept in the preferences.
TEST_F(DesktopSyncScreenTest, CloudChangesAreOffUntilSwitchedOn)
{
    ASSERT_TRUE(loadStarted());
    m_ui.settle();
    QQuickItem *toggle = m_ui.find(QStringLiteral("cloudChangesSwitch"));
    ASSERT_TRUE(toggle);
    EXPECT_EQ(text("cloudChangesSwitch"), QStringLiteral("Änderungen aus der Cloud übernehmen"));
    EXPECT_TRUE(shown("cloudChangesExplanation"));
    EXPECT_FALSE(toggle->property("checked").toBool());
    // No run has made conflict copies, so their card keeps out of sight.
    EXPECT_FALSE(shown("conflictCard"));

    click(toggle);
    // The service is waited for, as the switch hands the change to it; the stored preference is
    // compared once the service has taken it over.
    ASSERT_TRUE(processEventsUntil([&] { return sync().takesCloudChanges(); }));
    EXPECT_TRUE(toggle->property("checked").toBool());
    EXPECT_EQ(PlatformRegistry::instance().preferences()->readFlag(VellumixFileStore::cloudChangesKey), true);

    click(toggle);
    ASSERT_TRUE(processEventsUntil([&] { return !sync().takesCloudChanges(); }));
    EXPECT_EQ(PlatformRegistry::instance().preferences()->readFlag(VellumixFileStore::cloudChangesKey), false);
}

// A file gone from the cloud: the note names it, and "Fehlende hochladen" beside it sends it again.
TEST_F(DesktopSyncScreenTest, AFileGoneFromTheCloudHasItsButtonBesideTheNote)
{
    ASSERT_TRUE(loadStarted());
    click(m_ui.find(QStringLiteral("createDefaultFolderButton")));
    ASSERT_TRUE(processEventsUntil([&] { return sync().lastSyncAt().has_value() && !sync().isSyncing(); }));
    QFile file(QDir(sync().folders().front().path()).filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("inhalt");
    // Closed by hand because the object lives until the end of the test; without it the bytes
    // could still sit in the buffer when the run reads the file.
    file.close();
    await(sync().syncNow());
    ASSERT_EQ(sync().lastResult().uploaded, 1);
    m_ui.settle();
    // The upload has just been made, so the file does not count as missing although the listing of
    // that same run was empty.
    EXPECT_FALSE(shown("restoreMissingButton"));

    // The listing never shows it.
    await(sync().syncNow());
    m_ui.settle();
    // The standing answer for the listing is empty, so the second run finds a file it had uploaded
    // missing from the cloud. It reports this and leaves the decision to the user.
    EXPECT_TRUE(shown("runNoticeBox"));
    EXPECT_EQ(text("runNoticeText"), QStringLiteral("Die Datei „a.txt“ fehlt in der Cloud."));
    ASSERT_TRUE(shown("restoreMissingButton"));
    EXPECT_EQ(text("restoreMissingButton"), QStringLiteral("Fehlende hochladen"));
    screenshots(QStringLiteral("missing-in-cloud"));

    // Taken before the click: one more completed upload is how the test recognises that the file
    // was sent again.
    const int uploads = m_http->count("POST", QStringLiteral("/api/cloud/upload-complete"));
    click(m_ui.find(QStringLiteral("restoreMissingButton")));
    ASSERT_TRUE(processEventsUntil([&] {
        return m_http->count("POST", QStringLiteral("/api/cloud/upload-complete")) == uploads + 1 && !sync().isSyncing();
    }));
    m_ui.settle();
    // Once the file is uploaded again nothing is missing, and the offer goes away.
    EXPECT_FALSE(shown("restoreMissingButton"));
}

// The last run's conflict copies, each with the action that opens its folder.
TEST_F(DesktopSyncScreenTest, ConflictCopiesAreNamedWithTheirFolders)
{
    // A plain QtObject with two properties and one function takes the place of the service. It
    // records the folder it is asked to open, so the card can be checked without runs or a file
    // manager.
    ASSERT_TRUE(m_ui.loadWindow(R"(
        import QtQuick
        import QtQuick.Controls
        import Vellumix
        ApplicationWindow {
            width: 640; height: 360; visible: true
            color: Theme.colors.surface
            property string opened
            QtObject {
                id: service
                property var conflictCopies: [
                    { name: "plan (Konflikt 2026-12-18 0930).txt", folder: "/home/ada/Vellumix/Berichte" },
                    { name: "notizen (Konflikt 2026-12-18 0930).md", folder: "/home/ada/Vellumix" }
                ]
                property string conflictNotice: "2 Konfliktkopien angelegt: Dateien wurden hier und auf einem anderen Gerät geändert, beide Fassungen sind erhalten."
                function requestOpenFolder(path) { opened = path; }
            }
            ConflictCopiesCard { objectName: "conflictCard"; x: 24; y: 24; width: parent.width - 48; service: service }
        })"));
    m_ui.settle();
    EXPECT_TRUE(shown("conflictCard"));
    EXPECT_TRUE(text("conflictNoticeText").startsWith(QStringLiteral("2 Konfliktkopien angelegt")));
    QStringList names;
    QList<QQuickItem *> buttons;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == u"conflictCopyName")
            names.append(item->property("text").toString());
        if (item->objectName() == u"openConflictFolderButton")
            buttons.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(m_ui.window()->contentItem());
    EXPECT_EQ(names, (QStringList{"plan (Konflikt 2026-12-18 0930).txt", "notizen (Konflikt 2026-12-18 0930).md"}));
    // Stops here if the number is wrong, since the lines below use an index into the list.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->property("text").toString(), QStringLiteral("Ordner öffnen"));
    // The first of the two buttons must pass the folder of its own entry; the second entry has a
    // different one, so a mix-up would show.
    click(buttons[0]);
    EXPECT_EQ(m_ui.window()->property("opened").toString(), QStringLiteral("/home/ada/Vellumix/Berichte"));
    m_ui.screenshot(QStringLiteral("conflict-copies"));
}

// "Zuletzt" lists what the runs did to which file, in the order the service keeps them (newest first).
TEST_F(DesktopSyncScreenTest, ZuletztListsTheFileEventsNewestFirst)
{
    ASSERT_TRUE(loadStarted());
    const QString folder = makeFolder(QStringLiteral("Haupt"));
    choose(folder);
    for (const char *name : {"erster.txt", "zweiter.txt"}) {
        QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    await(sync().syncNow());
    // The awaited run may be followed by another; the activity is read once nothing is running and
    // there is something to list.
    ASSERT_TRUE(processEventsUntil([&] { return !sync().isSyncing() && !sync().activityItems().isEmpty(); }));
    m_ui.settle();
    EXPECT_FALSE(shown("activityEmptyText"));
    ASSERT_TRUE(shown("activityList"));
    QStringList labels;
    QStringList paths;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        // Hidden rows are passed over, so the lists hold what a user can read.
        if (item->objectName() == u"activityLabel" && item->isVisible())
            labels.append(item->property("text").toString());
        if (item->objectName() == u"activityPath" && item->isVisible())
            paths.append(item->property("text").toString());
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(m_ui.find(QStringLiteral("activityList")));
    EXPECT_EQ(labels, (QStringList{"Hochgeladen", "Hochgeladen"}));
    const QVariantList items = sync().activityItems();
    // Equal lengths first, because the loop below uses one index for both lists.
    ASSERT_EQ(paths.size(), items.size());
    // Compared with the service's own order and not with fixed names: uploads run side by side, so
    // either file may be finished first.
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(paths[i], items[i].toMap().value(QStringLiteral("path")).toString());
    screenshots(QStringLiteral("activity"));
}

} // namespace
