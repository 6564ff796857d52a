// The tray icon's menu and state and the desktop notices, over the process-wide services as the client
// wires them; the cloud answers through a routed transport, folders are real temporary folders and the
// file manager is a stand-in xdg-open on PATH that records what it was asked to open.

#include "app/desktop_notices.h"
#include "app/desktop_tray.h"
#include "app/platform_registry.h"
#include "app/service_accessors.h"
#include "platform/desktop_notifier.h"
#include "platform/linux/linux_data_protection.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_update_service.h"
#include "support/async.h"
#include "support/fake_identity_provider.h"
#include "support/sync_test_doubles.h"

#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Steers sync runs by changing what the routed cloud answers, then checks how the tray's menu,
// state and tooltip, or the notices, react. SetUp fills the platform registry and the standing
// answers first and starts the auth and sync services last, so their first requests already find
// an answer. The tests then use addFolder and runOnce, which return once a run has settled, so the
// checks after them read a finished result. Notices end up as plain strings in a list, where their
// number and order can be compared.
class RecordingNotifier final : public DesktopNotifier {
public:
    QStringList shown;
    bool notify(const QString &title, const QString &body) override
    {
        shown.append(title + QStringLiteral(": ") + body);
        return true;
    }
};

class DesktopTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        const QString bin = m_root.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        QFile opener(QDir(bin).filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        // The log path is written into the script as it is created, and each call appends its
        // first argument as one line, so the number of lines is the number of open requests.
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + openedLog().toUtf8() + "\"\n");
        // Closing flushes the script to disk and must come before it is run: Linux refuses to
        // execute a file that is still open for writing.
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Put in front of the existing PATH so this xdg-open is found before an installed one.
        qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));

        auto &registry = PlatformRegistry::instance();
        auto provider = std::make_unique<FakeIdentityProvider>();
        provider->user = IdentityUser{"uid-1", "ada@example.com", "Ada Lovelace", true};
        registry.setIdentityProvider(std::move(provider));
        auto http = std::make_unique<RoutedHttpClient>();
        // Taken before the move, because afterwards the registry owns the client and the local
        // pointer is empty.
        m_http = http.get();
        registry.setHttpClient(std::move(http));
        registry.setDataProtection(std::make_unique<LinuxDataProtection>(m_root.filePath(QStringLiteral("key")), false));
        // Only the address is handed over; the picker stays a member of the fixture, so the tests
        // can set its next answer.
        registry.setFolderPicker(&m_picker);
        m_http->setStanding("POST", QStringLiteral("/api/auth/firebase-session"), 200,
                            R"({"ok":true,"token":"session-1","userId":"user-1","account":{"uid":"uid-1"}})");
        m_http->setStanding("GET", QStringLiteral("/api/purchases/status"), 200,
                            R"({"ok":true,"usage":{"usedBytes":1,"storageBytes":1000,"fileCount":0}})");
        listingSucceeds();
        // Listing requests pass this gate, which lets a test hold a sync run in the middle. It
        // lets them through until a test closes it.
        m_http->gate("GET", QStringLiteral("/api/cloud/files"), &m_runGate);
        await(vellumixAuthService().initialize());
        await(sync().startForAuthenticatedUser());
    }

    VellumixDesktopSyncService &sync() { return vellumixDesktopSyncService(); }
    QString openedLog() const { return m_root.filePath(QStringLiteral("opened.log")); }
    // Gives an empty list while the log does not exist yet, so callers can poll it. Skipping empty
    // parts drops the piece after the last newline: one logged path gives size 1, not 2.
    QStringList opened() const
    {
        QFile log(openedLog());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                             : QStringList();
    }
    void listingSucceeds()
    {
        m_http->setStanding("GET", QStringLiteral("/api/cloud/files"), 200, R"({"ok":true,"files":[]})");
    }
    // Stays in force for later listings until another standing answer is set, so several runs in a
    // row can fail.
    void listingFails()
    {
        m_http->setStanding("GET", QStringLiteral("/api/cloud/files"), 503, R"({"ok":false,"message":"Wartung"})");
    }
    // Choosing a folder also starts a run, which is waited out here so that the caller begins from
    // a settled service. The check is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    QString addFolder(const QString &name)
    {
        const QString path = QDir(qEnvironmentVariable("HOME")).filePath(name);
        QDir().mkpath(path);
        m_picker.next = path;
        await(sync().chooseFolder());
        EXPECT_TRUE(processEventsUntil([&] { return !sync().isSyncing(); }));
        return path;
    }
    void runOnce()
    {
        await(sync().syncNow());
    }

    QTemporaryDir m_root;
    RoutedHttpClient *m_http = nullptr;
    FakeFolderPicker m_picker;
    TestGate m_runGate;
};

// Looks the action up by object name, which must match exactly; findChild returns null for an
// unknown name.
QAction *action(DesktopTray &tray, const char *name)
{
    return tray.menu()->findChild<QAction *>(QString::fromLatin1(name));
}

TEST_F(DesktopTrayTest, MenuActionsGoThroughTheSyncServiceAndTheIconFollowsItsState)
{
    DesktopTray tray(vellumixAuthService(), sync());
    QStringList texts;
    // Hidden entries are left out, so the resume action, invisible at this point, is missing from
    // the expected texts.
    for (QAction *entry : tray.menu()->actions())
        if (!entry->isSeparator() && entry->isVisible())
            texts.append(entry->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Vellumix öffnen"), QStringLiteral("Jetzt synchronisieren"),
                                  QStringLiteral("Sync-Ordner öffnen"), QStringLiteral("Beenden")}));
    // Nothing configured yet: neither "up to date" nor a failure.
    EXPECT_EQ(tray.state(), DesktopTray::State::Inactive);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Vellumix – Ordner auswählen"));
    EXPECT_FALSE(action(tray, "traySyncNow")->isEnabled());
    EXPECT_FALSE(action(tray, "trayOpenFolder")->isEnabled());

    const QString main = addFolder(QStringLiteral("Vellumix"));
    EXPECT_TRUE(action(tray, "traySyncNow")->isEnabled());

    // "Jetzt synchronisieren" starts a run as the screen's button does, and is off while it runs.
    m_runGate.close();
    // With the gate closed the run waits at its listing request, so the syncing state lasts long
    // enough to be checked.
    action(tray, "traySyncNow")->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return sync().isSyncing(); }));
    EXPECT_EQ(tray.state(), DesktopTray::State::Syncing);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Vellumix – Synchronisiert gerade"));
    EXPECT_FALSE(action(tray, "traySyncNow")->isEnabled());
    m_runGate.open();
    ASSERT_TRUE(processEventsUntil([&] { return !sync().isSyncing(); }));
    EXPECT_EQ(tray.state(), DesktopTray::State::Idle);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Vellumix – Aktuell"));

    // One folder: the entry opens it. Several: one entry per folder.
    action(tray, "trayOpenFolder")->trigger();
    // The opener is a separate process, so its line appears some time after the trigger and has to
    // be waited for.
    ASSERT_TRUE(processEventsUntil([&] { return opened().size() == 1; }));
    EXPECT_EQ(opened().last(), main);
    const QString projects = addFolder(QStringLiteral("Projekte"));
    // Fetched after the second folder was added, since the submenu belongs to the case of several
    // folders.
    QMenu *folders = action(tray, "trayOpenFolder")->menu();
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->actions().size(), 2);
    EXPECT_EQ(folders->actions().at(1)->text(), QStringLiteral("Projekte"));
    folders->actions().at(1)->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return opened().size() == 2; }));
    EXPECT_EQ(opened().last(), projects);

    // A cloud entry that cannot be kept here (a local folder holds its place): done, with a warning, never
    // the error colour.
    QDir().mkpath(QDir(main).filePath(QStringLiteral("Unter")));
    // The listing names a 3-byte file "Unter" where a local directory of that name was just
    // created, so the entry cannot be stored.
    m_http->setStanding("GET", QStringLiteral("/api/cloud/files"), 200,
                        R"({"ok":true,"files":[{"id":"c9","relativePath":"Unter","sizeBytes":3}]})");
    runOnce();
    EXPECT_EQ(tray.state(), DesktopTray::State::Warning);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Vellumix – Aktuell, einige Einträge wurden übersprungen"));

    listingFails();
    runOnce();
    EXPECT_EQ(tray.state(), DesktopTray::State::Error);
    EXPECT_TRUE(tray.toolTip().startsWith(QStringLiteral("Vellumix – Fehler: "))) << tray.toolTip().toStdString();

    // Paused (as a sign-out leaves it): neutral, and the menu offers to go on.
    EXPECT_FALSE(action(tray, "trayResume")->isVisible());
    await(sync().pauseForSignOut());
    EXPECT_EQ(tray.state(), DesktopTray::State::Inactive);
    EXPECT_TRUE(action(tray, "trayResume")->isVisible());
    action(tray, "trayResume")->trigger();
    // Both conditions are needed: right after the trigger isSyncing may still be false because
    // nothing has started, and the timer shows that sync was taken up again.
    ASSERT_TRUE(processEventsUntil([&] { return sync().hasSyncTimer() && !sync().isSyncing(); }));
    EXPECT_TRUE(sync().syncEnabled());
    EXPECT_FALSE(action(tray, "trayResume")->isVisible());

    await(sync().signOut());
    EXPECT_EQ(tray.state(), DesktopTray::State::SignedOut);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Vellumix – Nicht angemeldet"));
    EXPECT_FALSE(action(tray, "traySyncNow")->isEnabled());
}

TEST_F(DesktopTrayTest, OpenBringsTheWindowBackAndQuitEndsTheEventLoop)
{
    DesktopTray tray(vellumixAuthService(), sync());
    QWindow window;
    window.resize(200, 100);
    tray.setWindow(&window);
    window.hide();
    action(tray, "trayOpen")->trigger();
    EXPECT_TRUE(window.isVisible());

    // Offscreen there is no tray: closing the window is not held back then.
    EXPECT_FALSE(tray.isVisible());
    window.close();
    EXPECT_FALSE(window.isVisible());

    QEventLoop loop;
    // Runs only once exec has started, so the quit meets a running loop.
    QTimer::singleShot(0, &loop, [&] { action(tray, "trayQuit")->trigger(); });
    // Fallback after ten seconds: the loop then returns 7 and the check for 0 fails, where the
    // test would otherwise hang.
    QTimer::singleShot(10000, &loop, [&] { loop.exit(7); });
    EXPECT_EQ(loop.exec(), 0);
}

TEST_F(DesktopTrayTest, AFailedRunAfterASuccessfulOneAndANewReleaseAreAnnouncedOnce)
{
    // Declared before the notices object, so it is destroyed after it.
    RecordingNotifier notifier;
    DesktopNotices notices(sync(), vellumixUpdateService(), notifier);
    addFolder(QStringLiteral("Vellumix"));
    // The announcement depends on an earlier success, so the test stops here if the first run did
    // not complete.
    ASSERT_TRUE(sync().lastSyncAt().has_value()) << sync().errorMessageText().toStdString();

    listingFails();
    runOnce();
    runOnce();
    // Two failed runs in a row give one message; the success and new failure below raise the count
    // to 2.
    ASSERT_EQ(notifier.shown.size(), 1) << notifier.shown.join(u'\n').toStdString();
    EXPECT_TRUE(notifier.shown.first().startsWith(QStringLiteral("Synchronisierung fehlgeschlagen: ")));

    // Failing from the start says nothing new; after a success the next failure is announced again.
    listingSucceeds();
    runOnce();
    listingFails();
    runOnce();
    EXPECT_EQ(notifier.shown.size(), 2);

    m_http->setStanding("GET", QStringLiteral("/api/releases/latest"), 200,
                        R"({"ok":true,"latest":{"version":"1.2.0","buildNumber":5,"updateAvailable":true,"downloadUrl":"https://cloud.vellumix.app/download"}})");
    await(vellumixUpdateService().checkForUpdates(true));
    // The second check finds the same 1.2.0 again and must add nothing, so the total goes from 2
    // to 3, not 4.
    await(vellumixUpdateService().checkForUpdates(true));
    ASSERT_EQ(notifier.shown.size(), 3);
    EXPECT_EQ(notifier.shown.last(), QStringLiteral("Neue Version verfügbar: Vellumix 1.2.0 ist verfügbar."));
}

TEST_F(DesktopTrayTest, AFailureBeforeAnySuccessIsNotAnnounced)
{
    RecordingNotifier notifier;
    DesktopNotices notices(sync(), vellumixUpdateService(), notifier);
    // Set before the folder is added, so even the run started by choosing it fails and no success
    // ever precedes a failure.
    listingFails();
    addFolder(QStringLiteral("Vellumix"));
    runOnce();
    EXPECT_TRUE(notifier.shown.isEmpty()) << notifier.shown.join(u'\n').toStdString();
    // Shows that the runs really failed; without it, an empty list could also mean that nothing
    // had run.
    EXPECT_FALSE(sync().errorMessageText().isEmpty());
}

} // namespace
