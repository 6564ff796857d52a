/*
 * Drives the desktop sync service through sign-in, folder choice, runs, failures and account
 * changes, with a routed HTTP double, a hand-moved clock and fake folder tools, but with real
 * files and preferences in a temporary directory. The fixture gives the cloud endpoints good
 * standing answers, and a test changes one thing and then reads messages, counters, the timer and
 * the stored keys. A request for the cloud listing is what counts as a run. A second fixture adds
 * the real folder identity reader, to show that a folder exchanged behind its path holds the run
 * until it is confirmed or chosen again.
 */
#include "support/sync_test_doubles.h"

#include "platform/linux/linux_data_protection.h"
#include "platform/linux/linux_folder_identity_reader.h"
#include "platform/linux/linux_sync_folder_paths.h"
#include "platform/preferences_store.h"
#include "platform/windows/windows_sync_folder_paths.h"
#include "services/cloud_api_file_client.h"
#include "services/sync_folder_identities.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_file_store.h"
#include "support/async.h"
#include "support/fake_identity_provider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <variant>

namespace {

using namespace std::chrono_literals;

// The placeholder takes the folder's last name and not its path: for "/weg/Fotos" the message says
// "Fotos".
const QString accessOne = QStringLiteral("Vellumix darf auf „%1“ nicht zugreifen. Bitte wähle diesen Ordner erneut aus.");

class DesktopSyncServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // A standing answer serves the matching requests for the whole test. An answer added with
        // queue() goes before it and is used up once, which is how a test makes a single request
        // fail.
        m_http.setStanding("POST", QStringLiteral("/api/auth/firebase-session"), 200,
                           R"({"ok":true,"token":"session-1","userId":"user-1","account":{"uid":"uid-1"}})");
        m_http.setStanding("GET", QStringLiteral("/api/purchases/status"), 200,
                           R"({"ok":true,"usage":{"usedBytes":100,"storageBytes":1000,"fileCount":3}})");
        m_http.setStanding("GET", QStringLiteral("/api/cloud/files"), 200, R"({"ok":true,"files":[]})");
        // While this gate is closed, a run stays at its listing request, so a test can look at the
        // service in the middle of a run.
        m_http.gate("GET", QStringLiteral("/api/cloud/files"), &m_runGate);
        // Every upload gets the same target and the same file id "f1". The target's path has to
        // match the PUT route set up next, or the upload would find no answer.
        m_http.setStanding("POST", QStringLiteral("/api/cloud/upload-url"), 200,
                           R"({"ok":true,"uploadUrl":"http://127.0.0.1:9/blob/datei","fileId":"f1"})");
        m_http.setStanding("PUT", QStringLiteral("/blob/datei"), 201, "");
        m_http.setStanding("POST", QStringLiteral("/api/cloud/upload-complete"), 200, R"({"ok":true})");
    }

    // The service is built on the first call, so the paths argument and the flags m_withWatcher
    // and m_withIdentities have to be set by then; later calls ignore the argument. Resetting
    // m_service makes the next call build a new one on the same preferences, which stands for a
    // restart of the program.
    VellumixDesktopSyncService &service(SyncFolderPaths *paths = nullptr)
    {
        if (!m_service) {
            m_service = std::make_unique<VellumixDesktopSyncService>(
                m_auth, m_cloud, m_files,
                VellumixDesktopSyncService::Platform{&m_preferences, &m_clock, paths ? paths : &m_linuxPaths,
                                                     &m_folderSystem, &m_picker,
                                                     m_withWatcher ? &m_watcher : nullptr,
                                                     m_withIdentities ? &m_identities : nullptr});
        }
        return *m_service;
    }

    // Signs in as the identity provider reports it: a remembered user at start-up, later a state event.
    void signIn(const IdentityUser &user = {"uid-1", "ada@example.com", "Ada", true})
    {
        // The identity provider's remembered user is only read by the first initialize(). After
        // that a sign-in has to arrive as a state event, as it does when a test signs in again
        // after a sign-out.
        if (!m_auth.isInitialized()) {
            m_identity.user = user;
            await(m_auth.initialize());
        } else {
            m_identity.emitState(user);
        }
        ASSERT_TRUE(processEventsUntil([this] { return m_auth.currentUser().has_value(); }));
    }
    // A run that the folder check stops never gets as far as the listing, so this number also
    // shows that nothing was started.
    int runs() const { return m_http.count("GET", QStringLiteral("/api/cloud/files")); }
    // A run's counters: every scanned file is new and so uploaded.
    void putFile(const QString &relative)
    {
        QFile file(folder(relative));
        QDir().mkpath(QFileInfo(file).absolutePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // These are 6 bytes, the size that a later test's cloud listing has to give for the same
        // file.
        file.write("inhalt");
    }

    QString folder(const QString &relative) const { return m_root.filePath(relative); }

    // The awaited task includes the run that the choice starts, so callers can read runs() and
    // lastResult() directly afterwards. The folder itself need not exist beforehand.
    void choose(const QString &path)
    {
        m_picker.next = path;
        await(service().chooseFolder());
    }

    std::optional<QString> stored(const char *key) const { return m_preferences.readText(QString::fromLatin1(key)); }
    std::optional<bool> enabledFlag() const { return m_preferences.readFlag(QStringLiteral("vellumix_desktop_sync_enabled_v2")); }
    QStringList prefixes()
    {
        QStringList result;
        for (const VellumixSyncFolder &f : service().folders())
            result.append(f.cloudPrefix());
        return result;
    }

    // The members depend on this order. They are built from top to bottom, each from those above
    // it, and destroyed in reverse, so m_service is gone before the preferences, clock, cloud and
    // file store it was given.
    QTemporaryDir m_root;
    // Beside the sync folders, not around them: the program's own folder cannot be synchronised.
    PreferencesStore m_preferences{m_root.filePath(QStringLiteral("settings/preferences.json"))};
    RoutedHttpClient m_http;
    FakeIdentityProvider m_identity;
    LinuxDataProtection m_protection{m_root.filePath(QStringLiteral("key")), false};
    VellumixCloudApiService m_cloud{m_http, m_identity, m_preferences, QStringLiteral("http://127.0.0.1:9"), &m_protection};
    VellumixAuthService m_auth{&m_identity, &m_cloud};
    CloudApiFileClient m_fileClient{m_cloud};
    VellumixFileStore m_files{m_preferences, m_fileClient};
    ManualSyncClock m_clock;
    LinuxSyncFolderPaths m_linuxPaths;
    FakeFolderSystem m_folderSystem;
    FakeFolderPicker m_picker;
    FakeFolderWatcher m_watcher;
    bool m_withWatcher = false;
    LinuxFolderIdentityReader m_identities;
    bool m_withIdentities = false;
    std::unique_ptr<VellumixDesktopSyncService> m_service;

    // The same three numbers as in the standing answer for the storage status, so a comparison
    // shows that the answer was read into the right fields.
    const VellumixUsage m_defaultUsage{100, 1000, 3};
    TestGate m_runGate;
};

TEST_F(DesktopSyncServiceTest, CloudSafeFolderNames)
{
    // Letters outside ASCII are dropped, not replaced: "Größe" becomes "Gre", and a name with
    // nothing left becomes "Ordner". A run of separators gives one dash, so the two backslashes in
    // the fifth name yield a single "-", and runs of blanks or tabs shrink to one space.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("Projekte"), QStringLiteral("Projekte")},
        {QStringLiteral("Über uns"), QStringLiteral("ber uns")},
        {QStringLiteral("  Meine    Dateien \t 2024 "), QStringLiteral("Meine Dateien 2024")},
        {QStringLiteral("Äöüß"), QStringLiteral("Ordner")},
        {QStringLiteral("a/b\\\\c"), QStringLiteral("a-b-c")},
        {QStringLiteral("Größe_v1.2-final"), QStringLiteral("Gre_v1.2-final")},
    };
    for (const auto &[name, safe] : cases)
        EXPECT_EQ(VellumixDesktopSyncService::cloudSafeFolderName(name), safe) << qPrintable(name);
}

TEST_F(DesktopSyncServiceTest, FirstFolderIsTheMainFolderAndStartsTimerAndRun)
{
    signIn();
    await(service().initialize());
    putFile(QStringLiteral("Haupt/a.txt"));
    putFile(QStringLiteral("Haupt/unter/b.txt"));
    // The trailing slash has to be gone in the stored path, because paths are compared and written
    // to the keys in one form.
    choose(folder(QStringLiteral("Haupt/")));

    ASSERT_EQ(service().folders().size(), 1);
    const VellumixSyncFolder main = service().folders().first();
    EXPECT_EQ(main.path(), folder(QStringLiteral("Haupt")));
    EXPECT_EQ(main.cloudPrefix(), QString());
    // The clock moves only when a test moves it, so the time can be compared exactly.
    EXPECT_EQ(main.addedAt(), m_clock.now());
    EXPECT_EQ(m_picker.labels, QStringList{QStringLiteral("Ordner verwenden")});
    EXPECT_TRUE(service().syncEnabled());
    EXPECT_TRUE(service().hasSyncTimer());
    EXPECT_EQ(enabledFlag(), true);
    // The older single-folder key is still written beside the list and holds the first folder's
    // path. The bookmark key stays absent because the picker gave no bookmark.
    EXPECT_EQ(stored("vellumix_desktop_sync_folder_path_v2"), main.path());
    EXPECT_EQ(stored("vellumix_desktop_sync_folder_bookmark_v1"), std::nullopt);
    const auto list = boost::json::parse(stored("vellumix_desktop_sync_folders_v1")->toStdString()).as_array();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("cloudPrefix").as_string(), "");

    EXPECT_EQ(runs(), 1);
    // The first number is the files scanned, the second those uploaded, and the last the cloud
    // files skipped. Both files are new, so 2 scanned means 2 uploaded.
    EXPECT_EQ(service().lastResult(), (VellumixSyncResult{2, 2, 0, 0}));
    EXPECT_EQ(service().usage(), m_defaultUsage);
    EXPECT_EQ(service().statusLabel(), QStringLiteral("Aktuell"));
}

TEST_F(DesktopSyncServiceTest, FurtherFoldersGetUniquePrefixesFromTheirNames)
{
    signIn();
    await(service().initialize());
    // The order decides the prefixes. "Haupt" comes first and gets the empty one; the three
    // folders named "Projekte" then get the plain name, "-2" and "-3", because two folders with
    // one prefix would mix their files in the cloud.
    for (const char *path : {"Haupt", "a/Projekte", "b/Projekte", "c/Projekte", "Über uns", "Äöü"})
        choose(folder(QString::fromUtf8(path)));
    EXPECT_EQ(prefixes(), (QStringList{"", "Projekte", "Projekte-2", "Projekte-3", "ber uns", "Ordner"}));

    // A prefix freed by unlinking is given out again; the main folder's empty prefix is not.
    await(service().unlinkFolder(folder(QStringLiteral("a/Projekte"))));
    await(service().unlinkFolder(folder(QStringLiteral("Haupt"))));
    choose(folder(QStringLiteral("d/Projekte")));
    EXPECT_EQ(prefixes(), (QStringList{"Projekte-2", "Projekte-3", "ber uns", "Ordner", "Projekte"}));

    // After unlinking all, the next folder is the main folder again.
    await(service().unlinkFolder());
    // With no folder left the name no longer matters: "Projekte" gets the empty prefix, as any
    // first folder does.
    choose(folder(QStringLiteral("e/Projekte")));
    EXPECT_EQ(prefixes(), QStringList{QString()});
}

TEST_F(DesktopSyncServiceTest, ChoosingAConfiguredFolderAgainKeepsItsPrefix)
{
    // The Windows rules work on path text, so they can be tested on any system. The lookup for
    // environment variables finds nothing, which does no harm here because no home folder is
    // needed.
    WindowsSyncFolderPaths windows([](const char *) { return std::optional<QString>(); });
    signIn();
    await(service(&windows).initialize());
    choose(QStringLiteral("C:\\Daten\\Haupt"));
    choose(QStringLiteral("C:\\Daten\\Projekte"));
    choose(QStringLiteral("c:/daten/PROJEKTE\\"));

    ASSERT_EQ(service().folders().size(), 2);
    // The latest spelling is kept, with its separators made uniform, but it is still the same
    // entry. Its prefix has to stay, since a new one such as "Projekte-2" would send the same
    // files to a second place in the cloud.
    EXPECT_EQ(service().folders()[1].path(), QStringLiteral("c:\\daten\\PROJEKTE"));
    EXPECT_EQ(service().folders()[1].cloudPrefix(), QStringLiteral("Projekte"));
}

TEST_F(DesktopSyncServiceTest, OnLinuxAFolderInOtherLetterCaseIsAnotherFolder)
{
    signIn();
    await(service().initialize());
    choose(folder(QStringLiteral("Haupt")));
    // A trailing slash does not make another folder, so the count stays at 1. Only the different
    // first letter in the next choice does, and that one gets its prefix from its name.
    choose(folder(QStringLiteral("Haupt/")));
    EXPECT_EQ(service().folders().size(), 1);
    choose(folder(QStringLiteral("haupt")));
    EXPECT_EQ(prefixes(), (QStringList{"", "haupt"}));
}

TEST_F(DesktopSyncServiceTest, MigratesTheOlderSingleFolderKeys)
{
    // The test opens the preferences itself, because the keys have to be there before the service
    // reads them in initialize().
    await(m_preferences.open());
    await(m_preferences.writeText(QStringLiteral("vellumix_desktop_sync_folder_path_v2"), QStringLiteral("  /alt/Ordner  ")));
    await(m_preferences.writeText(QStringLiteral("vellumix_desktop_sync_folder_bookmark_v1"), QStringLiteral(" bm ")));
    // The list key holds an object where an array is expected. That counts as no list, so the
    // service falls back to the single-folder keys.
    await(m_preferences.writeText(QStringLiteral("vellumix_desktop_sync_folders_v1"), QStringLiteral("{\"path\":\"/x\"}")));

    await(service().initialize());
    ASSERT_EQ(service().folders().size(), 1);
    const VellumixSyncFolder migrated = service().folders().first();
    EXPECT_EQ(migrated.path(), QStringLiteral("/alt/Ordner"));
    EXPECT_EQ(migrated.cloudPrefix(), QString());
    // The folder keeps the bookmark exactly as it was stored, blanks included, while the path is
    // trimmed. Only the copy written back to the key is trimmed.
    EXPECT_EQ(migrated.bookmark(), QStringLiteral(" bm "));
    EXPECT_EQ(migrated.addedAt(), m_clock.now());
    // Taking over a folder does not switch synchronisation on: no enabled flag was stored, so it
    // reads as off.
    EXPECT_FALSE(service().syncEnabled());
    // The bookmark is mirrored trimmed; the new list key now holds the folder.
    EXPECT_EQ(stored("vellumix_desktop_sync_folder_bookmark_v1"), QStringLiteral("bm"));
    const auto list = boost::json::parse(stored("vellumix_desktop_sync_folders_v1")->toStdString()).as_array();
    EXPECT_EQ(list[0].at("path").as_string(), "/alt/Ordner");

    // A second initialize does nothing.
    await(m_preferences.writeText(QStringLiteral("vellumix_desktop_sync_folders_v1"), QStringLiteral("[]")));
    // If this call read the keys again, the empty list just written would take the folder away and
    // the count would be 0.
    await(service().initialize());
    EXPECT_EQ(service().folders().size(), 1);
}

TEST_F(DesktopSyncServiceTest, DamagedFolderListsReadAsEmptyOrLoseBadEntries)
{
    // In the last row the number, the text and the entry with a blank path are left out, and "/a"
    // and "/b" remain, so the count is 2. One bad entry does not cost the user the others.
    const std::vector<std::pair<QString, int>> cases{
        {QStringLiteral("kein json"), 0},
        {QStringLiteral("{\"path\":\"/x\"}"), 0},
        {QStringLiteral("[1, \"x\", {\"path\":\"  \"}, {\"path\":\"/a\",\"cloudPrefix\":\"\"}, {\"path\":\"/b\",\"cloudPrefix\":\"B\"}]"), 2},
    };
    for (const auto &[text, count] : cases) {
        // The stored list is read only once per service, so each row needs a new one.
        m_service.reset();
        await(m_preferences.open());
        await(m_preferences.writeText(QStringLiteral("vellumix_desktop_sync_folders_v1"), text));
        await(m_preferences.writeFlag(QStringLiteral("vellumix_desktop_sync_enabled_v2"), true));
        await(service().initialize());
        EXPECT_EQ(service().folders().size(), count) << qPrintable(text);
        // The enabled flag is read on its own. A damaged list does not switch synchronisation off,
        // even when no folder is left.
        EXPECT_TRUE(service().syncEnabled());
    }
}

TEST_F(DesktopSyncServiceTest, UnlinkingOneAndAllUpdatesTheKeys)
{
    signIn();
    await(service().initialize());
    choose(folder(QStringLiteral("Haupt")));
    await(service().unlinkFolder(folder(QStringLiteral("Haupt/"))));
    EXPECT_TRUE(service().folders().isEmpty());
    EXPECT_FALSE(service().syncEnabled());
    EXPECT_FALSE(service().hasSyncTimer());
    // Unlinking the last folder by its path leaves an empty list behind, whereas unlinking all at
    // once, further down, removes the key.
    EXPECT_EQ(stored("vellumix_desktop_sync_folders_v1"), QStringLiteral("[]"));
    EXPECT_EQ(stored("vellumix_desktop_sync_folder_path_v2"), std::nullopt);
    EXPECT_EQ(enabledFlag(), false);

    choose(folder(QStringLiteral("A")));
    choose(folder(QStringLiteral("B")));
    await(service().unlinkFolder(folder(QStringLiteral("A"))));
    EXPECT_TRUE(service().hasSyncTimer()) << "folders remain, so the timer restarts";
    // The single-folder key follows the list: with "A" gone, "B" is the first folder and its path
    // is written there.
    EXPECT_EQ(stored("vellumix_desktop_sync_folder_path_v2"), folder(QStringLiteral("B")));

    // A path of blanks counts as no path, and no path means all folders, just as when the argument
    // is left out.
    await(service().unlinkFolder(QStringLiteral("   ")));
    EXPECT_TRUE(service().folders().isEmpty());
    EXPECT_EQ(stored("vellumix_desktop_sync_folders_v1"), std::nullopt);
    EXPECT_EQ(stored("vellumix_desktop_sync_folder_path_v2"), std::nullopt);
    EXPECT_EQ(enabledFlag(), false);
    EXPECT_FALSE(service().hasSyncTimer());
}

TEST_F(DesktopSyncServiceTest, UnreadableFoldersBlockTheRunAndAreNamed)
{
    signIn();
    await(service().initialize());
    for (const char *name : {"A", "B", "C"})
        choose(folder(QString::fromLatin1(name)));
    // Each of the three choices has already started a run, so the later checks compare with this
    // number and not with 0.
    const int before = runs();

    m_folderSystem.unreadable = {folder(QStringLiteral("B"))};
    await(service().syncNow());
    EXPECT_EQ(service().errorMessage(), accessOne.arg(QStringLiteral("B")));
    EXPECT_EQ(service().statusLabel(), QStringLiteral("Fehler"));
    // The timer goes on as long as one folder can be read, even though no run takes place. Once
    // all three are unreadable it is stopped, as checked below.
    EXPECT_TRUE(service().hasSyncTimer());

    m_folderSystem.unreadable.insert(folder(QStringLiteral("C")));
    await(service().syncNow());
    EXPECT_EQ(service().errorMessage(),
              QStringLiteral("Vellumix darf auf 2 Sync-Ordner nicht zugreifen. Bitte wähle die betroffenen Ordner erneut aus."));
    EXPECT_TRUE(service().hasSyncTimer());

    m_folderSystem.unreadable.insert(folder(QStringLiteral("A")));
    await(service().syncNow());
    EXPECT_EQ(service().errorMessage(),
              QStringLiteral("Vellumix darf auf 3 Sync-Ordner nicht zugreifen. Bitte wähle die betroffenen Ordner erneut aus."));
    EXPECT_FALSE(service().hasSyncTimer());
    // None of the three attempts asked for the listing. One unreadable folder holds the run for
    // the readable ones too.
    EXPECT_EQ(runs(), before);
    EXPECT_EQ(service().folders().size(), 3) << "an unreadable folder is never removed";
}

TEST_F(DesktopSyncServiceTest, AFolderThatIsGoneIsNamedAndEveryProgramOfTheAccountShowsHowTheLastRunEnded)
{
    signIn();
    await(service().initialize());
    choose(folder(QStringLiteral("A")));
    choose(folder(QStringLiteral("B")));
    // A second program of the same user, on the same preferences file.
    VellumixDesktopSyncService other(m_auth, m_cloud, m_files,
                                     VellumixDesktopSyncService::Platform{&m_preferences, &m_clock, &m_linuxPaths,
                                                                          &m_folderSystem, &m_picker, nullptr, nullptr});
    // This second service has no watcher and no identity reader. It learns of the first one's runs
    // only through the preferences they share.
    await(other.initialize());
    EXPECT_EQ(other.statusLabel(), QStringLiteral("Aktuell"));
    const int before = runs();

    const QString gone = QStringLiteral("Der Ordner „%1“ existiert nicht mehr.").arg(folder(QStringLiteral("B")));
    m_folderSystem.missing = {folder(QStringLiteral("B"))};
    // The clock is moved before each run so that the run gets a time of its own. Otherwise the
    // recorded outcomes would all carry the same time, and the comparison of lastSyncAt() further
    // down would show nothing.
    m_clock.advance(1s);
    await(service().syncNow());
    EXPECT_EQ(service().errorMessage(), gone) << "not a folder Vellumix may not read: it is not there";
    EXPECT_EQ(runs(), before);
    EXPECT_TRUE(service().hasSyncTimer()) << "a folder that is gone may come back";
    EXPECT_TRUE(processEventsUntil([&] { return other.errorMessage() == gone; })) << "the other program follows the record";
    EXPECT_EQ(other.statusLabel(), QStringLiteral("Fehler"));

    m_folderSystem.unreadable = {folder(QStringLiteral("A"))};
    m_clock.advance(1s);
    await(service().syncNow());
    // "A" cannot be read and "B" is gone. Although "A" comes first in the list, the message is
    // still the one about "B".
    EXPECT_EQ(service().errorMessage(), gone) << "the folder that is gone is named first";

    m_folderSystem.unreadable.clear();
    m_folderSystem.missing.clear();
    m_clock.advance(1s);
    await(service().syncNow());
    EXPECT_EQ(runs(), before + 1);
    EXPECT_EQ(service().errorMessage(), std::nullopt);
    EXPECT_TRUE(processEventsUntil([&] { return !other.errorMessage(); }));
    EXPECT_EQ(other.statusLabel(), QStringLiteral("Aktuell"));
    // The second program never ran anything itself, so an equal time can only come from the shared
    // record.
    EXPECT_EQ(other.lastSyncAt(), service().lastSyncAt());

    // A program started afterwards reads how the last run ended.
    m_folderSystem.missing = {folder(QStringLiteral("A"))};
    m_clock.advance(1s);
    await(service().syncNow());
    VellumixDesktopSyncService later(m_auth, m_cloud, m_files,
                                     VellumixDesktopSyncService::Platform{&m_preferences, &m_clock, &m_linuxPaths,
                                                                          &m_folderSystem, &m_picker, nullptr, nullptr});
    await(later.initialize());
    EXPECT_EQ(later.errorMessage(), QStringLiteral("Der Ordner „%1“ existiert nicht mehr.").arg(folder(QStringLiteral("A"))));
    ASSERT_TRUE(later.history().lastOutcome());
    // The failure is kept as an outcome with its kind, not just as text on the screen, so a
    // service made later can show it without a run of its own.
    EXPECT_EQ(later.history().lastOutcome()->kind, RunHistory::Outcome::Kind::Failed);
}

TEST_F(DesktopSyncServiceTest, StartRunsAtOnceAndThenEvery120Seconds)
{
    putFile(QStringLiteral("a/eins.txt"));
    putFile(QStringLiteral("b/zwei.txt"));
    await(m_preferences.open());
    // The second path is stored with blanks around it. If they were not trimmed, the folder would
    // not be found and only one file would be counted below.
    await(m_preferences.writeText(QStringLiteral("vellumix_desktop_sync_folders_v1"),
                                   QStringLiteral("[{\"path\":\"%1\",\"cloudPrefix\":\"\"},{\"path\":\" %2 \",\"cloudPrefix\":\"B\"}]")
                                       .arg(folder("a"), folder("b"))));
    await(m_preferences.writeFlag(QStringLiteral("vellumix_desktop_sync_enabled_v2"), true));
    signIn();
    await(service().startForAuthenticatedUser());
    // The start returns before its run has ended, so the test waits for both signs: a recorded
    // time and no run in progress.
    ASSERT_TRUE(processEventsUntil([&] { return service().lastSyncAt().has_value() && !service().isSyncing(); }));
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(service().lastResult(), (VellumixSyncResult{2, 2, 0, 0}));
    // The second folder's files went up under its prefix, from its trimmed path.
    bool prefixed = false;
    // The relative path sent with an upload carries the folder's prefix: "zwei.txt" in the folder
    // with the prefix "B" is announced as "B/zwei.txt".
    for (const HttpRequest &request : m_http.requests())
        prefixed = prefixed || request.body.contains("\"relativePath\":\"B/zwei.txt\"");
    EXPECT_TRUE(prefixed);
    EXPECT_TRUE(service().usageLoaded());
    EXPECT_EQ(service().lastSyncAt(), m_clock.now());

    // After 119 seconds nothing may have happened; the next second completes the 120. Each later
    // step waits until the run has ended, because a tick that falls into a running one is dropped.
    m_clock.advance(119s);
    EXPECT_EQ(runs(), 1);
    m_clock.advance(1s);
    ASSERT_TRUE(processEventsUntil([&] { return runs() == 2 && !service().isSyncing(); }));
    m_clock.advance(120s);
    ASSERT_TRUE(processEventsUntil([&] { return runs() == 3 && !service().isSyncing(); }));
    m_clock.advance(120s);
    ASSERT_TRUE(processEventsUntil([&] { return runs() == 4 && !service().isSyncing(); }));
    // Both files are scanned and none is sent, although the standing listing is empty. What this
    // device has already sent is known from its index and not from the listing.
    EXPECT_EQ(service().lastResult(), (VellumixSyncResult{2, 0, 0, 0}));
}

TEST_F(DesktopSyncServiceTest, WatchedFoldersRunSoonAfterAChangeAndFallBackToTheTimerOnce)
{
    // Has to be set before the first call of service(), which decides then whether the service
    // gets a watcher.
    m_withWatcher = true;
    signIn();
    await(service().initialize());
    putFile(QStringLiteral("Haupt/a.txt"));
    choose(folder("Haupt"));
    ASSERT_TRUE(processEventsUntil([&] { return runs() == 1 && !service().isSyncing(); }));
    EXPECT_EQ(m_watcher.roots, QStringList{folder("Haupt")});
    EXPECT_TRUE(service().watchesFolders());

    putFile(QStringLiteral("Haupt/b.txt"));
    m_watcher.change(folder("Haupt/b.txt"));
    // A change is followed by a wait of 2 seconds, so a group of changes can share one run:
    // nothing happens after 1999 ms, and the run starts with the last millisecond.
    m_clock.advance(1999ms);
    EXPECT_EQ(runs(), 1);
    m_clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return runs() == 2 && !service().isSyncing(); }));
    // Only "b.txt" is new. "a.txt" was sent by the first run and is not counted as uploaded again.
    EXPECT_EQ(service().lastResult().uploaded, 1);

    // Out of watches: said once, not an error, and the timer carries on.
    m_watcher.exhaust();
    EXPECT_FALSE(service().watchesFolders());
    ASSERT_TRUE(service().watchNotice().has_value());
    EXPECT_TRUE(service().watchNotice()->contains(QStringLiteral("alle 2 Minuten")));
    // Running out of watches changes how soon a change is noticed, not whether it is, so the
    // status must not turn into an error.
    EXPECT_EQ(service().statusLabel(), QStringLiteral("Aktuell"));
    EXPECT_TRUE(service().hasSyncTimer());
    m_clock.advance(120s);
    ASSERT_TRUE(processEventsUntil([&] { return runs() == 3 && !service().isSyncing(); }));

    // Unlinking and signing out stop watching with the timer.
    await(service().startForAuthenticatedUser());
    // The watcher has to hold folders at this point, or the empty list after the pause would prove
    // nothing.
    EXPECT_FALSE(m_watcher.roots.isEmpty());
    await(service().pauseForSignOut());
    EXPECT_TRUE(m_watcher.roots.isEmpty());
    EXPECT_FALSE(service().watchesFolders());
}

TEST_F(DesktopSyncServiceTest, StartWithOneUnreadableFolderRunsNothing)
{
    await(m_preferences.open());
    await(m_preferences.writeText(QStringLiteral("vellumix_desktop_sync_folders_v1"),
                                   QStringLiteral("[{\"path\":\"%1\",\"cloudPrefix\":\"\"},{\"path\":\"/weg/Fotos\",\"cloudPrefix\":\"Fotos\"}]")
                                       .arg(folder("a"))));
    await(m_preferences.writeFlag(QStringLiteral("vellumix_desktop_sync_enabled_v2"), true));
    m_folderSystem.unreadable = {QStringLiteral("/weg/Fotos")};
    signIn();
    await(service().startForAuthenticatedUser());
    // 600 seconds are five timer intervals. If a timer had been started, runs would have been
    // asked for by now.
    m_clock.advance(600s);
    EXPECT_EQ(runs(), 0);
    // This differs from syncNow(), which leaves a timer that is already running alone while one
    // folder can be read. At the start a single unreadable folder is enough for no timer to be
    // set.
    EXPECT_FALSE(service().hasSyncTimer());
    EXPECT_EQ(service().errorMessage(), accessOne.arg(QStringLiteral("Fotos")));
    EXPECT_TRUE(service().usageLoaded());
}

TEST_F(DesktopSyncServiceTest, SignedOutStartDoesNothingAndOperationsAskForSignIn)
{
    // Making the spy also builds the service, through the first call of service(), so the signals
    // of the start are counted and can be told from those that follow.
    QSignalSpy changes(&service(), &VellumixDesktopSyncService::changed);
    await(service().startForAuthenticatedUser());
    EXPECT_TRUE(service().isInitialized());
    // Without a signed-in user the start still reads the local state, but it does not ask the
    // cloud for the storage status.
    EXPECT_FALSE(service().usageLoaded());
    const int afterStart = changes.count();

    await(service().syncNow());
    EXPECT_EQ(service().errorMessage(), QStringLiteral("Bitte melde dich zuerst an."));
    await(service().createDefaultFolder());
    EXPECT_EQ(service().errorMessage(), QStringLiteral("Bitte melde dich zuerst an."));
    EXPECT_GT(changes.count(), afterStart);
    EXPECT_EQ(service().statusLabel(), QStringLiteral("Nicht angemeldet"));
}

TEST_F(DesktopSyncServiceTest, PausedAfterSignOutButSyncNowStillRuns)
{
    signIn();
    await(service().startForAuthenticatedUser());
    choose(folder(QStringLiteral("Haupt")));
    await(service().signOut());
    EXPECT_FALSE(m_auth.currentUser());
    EXPECT_FALSE(service().hasSyncTimer());
    // Signing out through the service also stores the flag as off. That is why the next start with
    // the same user finds its folder but runs nothing and shows "Pausiert".
    EXPECT_EQ(enabledFlag(), false);

    signIn();
    const int before = runs();
    await(service().startForAuthenticatedUser());
    EXPECT_EQ(runs(), before);
    EXPECT_EQ(service().statusLabel(), QStringLiteral("Pausiert"));

    m_runGate.close();
    auto run = service().syncNow();
    // One waiting request means that the run has passed the folder check and is held at the
    // listing, so isSyncing() can be checked without a race.
    ASSERT_TRUE(processEventsUntil([&] { return m_runGate.waiting == 1; }));
    EXPECT_TRUE(service().isSyncing());
    EXPECT_EQ(service().statusLabel(), QStringLiteral("Pausiert"));
    m_runGate.open();
    await(std::move(run));
    EXPECT_EQ(runs(), before + 1);
    // A run asked for by hand is a single one: it neither sets the timer nor ends the pause.
    EXPECT_FALSE(service().hasSyncTimer());
}

TEST_F(DesktopSyncServiceTest, UsageFailureAfterAGoodRunKeepsCountersButNotTheTime)
{
    signIn();
    await(service().initialize());
    choose(folder(QStringLiteral("Haupt")));
    const auto firstTime = service().lastSyncAt();
    ASSERT_TRUE(firstTime);

    m_clock.advance(30s);
    putFile(QStringLiteral("Haupt/neu.txt"));
    // Only the storage status after the run fails, and only once. The files have gone up by then,
    // so the counters are the new ones, while lastSyncAt() keeps the time of the last run that
    // ended without a failure.
    m_http.queue("GET", QStringLiteral("/api/purchases/status"), 500, "{}");
    await(service().syncNow());
    EXPECT_EQ(service().lastResult(), (VellumixSyncResult{1, 1, 0, 0}));
    EXPECT_EQ(service().lastSyncAt(), firstTime);
    EXPECT_EQ(service().errorMessage(), QStringLiteral("Speicherstatus konnte nicht geladen werden (500)."));
    EXPECT_FALSE(service().isSyncing());

    // With no folder the run only refreshes the usage, which clears the message.
    await(service().unlinkFolder());
    m_http.queue("GET", QStringLiteral("/api/purchases/status"), 503, R"({"message":"Wartung"})");
    await(service().syncNow());
    EXPECT_TRUE(service().errorMessage());
    // The queued 503 is used up, so this request gets the standing answer again and the message
    // goes away.
    await(service().syncNow());
    EXPECT_EQ(service().errorMessage(), std::nullopt);
}

TEST_F(DesktopSyncServiceTest, ARunThatSkipsCloudFilesCompletesAndNamesThem)
{
    signIn();
    await(service().initialize());
    choose(folder(QStringLiteral("Haupt")));
    const auto firstTime = service().lastSyncAt();

    m_clock.advance(30s);
    putFile(QStringLiteral("Haupt/Unter/a.txt"));
    // The cloud has a file named "Unter" where the local side has a folder of that name. The two
    // cannot share one path, so the cloud file is skipped and the local folder's own file still
    // goes up.
    m_http.queue("GET", QStringLiteral("/api/cloud/files"), 200,
                 R"({"files":[{"id":"c9","relativePath":"Unter","sizeBytes":3}]})");
    await(service().syncNow());
    // One file scanned, one uploaded and one cloud file skipped. The skipped one does not reduce
    // the other counters.
    EXPECT_EQ(service().lastResult(), (VellumixSyncResult{1, 1, 0, 1}));
    EXPECT_NE(service().lastSyncAt(), firstTime) << "the run completed";
    // Done, with a note in a place of its own: not an error, which would never clear while the entry exists.
    EXPECT_EQ(service().runNotice(),
              QStringLiteral("Die Cloud-Datei „Unter“ wurde übersprungen, weil an ihrer Stelle ein lokaler Ordner liegt."));
    EXPECT_EQ(service().errorMessage(), std::nullopt);
    EXPECT_EQ(service().syncState(), VellumixDesktopSyncService::SyncState::DoneWithNotes);
    EXPECT_EQ(service().statusLabel(), QStringLiteral("Aktuell"));

    // The service lists what was uploaded: a file missing there would be a note of its own.
    m_http.queue("GET", QStringLiteral("/api/cloud/files"), 200,
                 R"({"files":[{"id":"f1","relativePath":"Unter/a.txt","sizeBytes":6}]})");
    // The new listing contains the file with the id and size of its upload and no longer has the
    // entry "Unter", so neither a skipped nor a missing file is left to report.
    await(service().syncNow());
    EXPECT_EQ(service().runNotice(), std::nullopt) << "a run without skipped files clears it";
    EXPECT_EQ(service().syncState(), VellumixDesktopSyncService::SyncState::UpToDate);
}

// The listing no longer has a file this device sent (a service that forgot it): the run is done with a
// note that names it, and only the user's request sends it again.
TEST_F(DesktopSyncServiceTest, AFileGoneFromTheCloudIsNamedAndSentAgainWhenTheUserAsks)
{
    signIn();
    await(service().initialize());
    putFile(QStringLiteral("Haupt/a.txt"));
    choose(folder(QStringLiteral("Haupt")));
    ASSERT_EQ(service().lastResult().uploaded, 1);
    const int uploads = m_http.count("POST", QStringLiteral("/api/cloud/upload-complete"));

    // The standing listing is empty, but the index says that "a.txt" was sent. The service reports
    // the difference and does not upload, because it cannot tell a forgotten file from one that
    // was meant to go.
    await(service().syncNow());
    EXPECT_EQ(service().lastResult().uploaded, 0);
    EXPECT_EQ(service().runNotice(), QStringLiteral("Die Datei „a.txt“ fehlt in der Cloud."));
    EXPECT_EQ(service().missingInCloud(), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(service().syncState(), VellumixDesktopSyncService::SyncState::DoneWithNotes);

    await(service().restoreMissing());
    // The request to restore starts a run of its own, so the upload can be seen without another
    // syncNow().
    EXPECT_EQ(service().lastResult().uploaded, 1);
    EXPECT_EQ(m_http.count("POST", QStringLiteral("/api/cloud/upload-complete")), uploads + 1);
    await(service().syncNow());
    EXPECT_EQ(service().lastResult().uploaded, 0) << "asked for once, not for every run";
}

TEST_F(DesktopSyncServiceTest, ASecondSyncNowDuringTheFolderCheckStartsNoSecondRun)
{
    signIn();
    await(service().initialize());
    choose(folder(QStringLiteral("Haupt")));
    const int before = runs();

    // This gate holds the check whether a folder can be read, which comes before the listing. The
    // first call is therefore already under way but has not reached the cloud.
    m_folderSystem.readGate.close();
    auto first = service().syncNow();
    ASSERT_TRUE(processEventsUntil([&] { return m_folderSystem.readGate.waiting == 1; }));
    // The spy is made after the first call has stopped at the gate, so only a signal caused by the
    // second call could be counted.
    QSignalSpy changes(&service(), &VellumixDesktopSyncService::changed);
    await(service().syncNow());
    EXPECT_EQ(changes.count(), 0);
    // Still one waiting check: the second call returned without starting one. Had it started its
    // own, two runs could follow when the gate opens.
    EXPECT_EQ(m_folderSystem.readGate.waiting, 1);

    m_folderSystem.readGate.open();
    await(std::move(first));
    EXPECT_EQ(runs(), before + 1);

    // During the run itself a tick is dropped as well.
    m_runGate.close();
    auto second = service().syncNow();
    ASSERT_TRUE(processEventsUntil([&] { return m_runGate.waiting == 1; }));
    m_clock.advance(120s);
    m_runGate.open();
    await(std::move(second));
    // The sum is the two runs asked for by hand. The tick at 120 seconds fell into the second one
    // and is not made up for afterwards.
    EXPECT_EQ(runs(), before + 2);
}

TEST_F(DesktopSyncServiceTest, DefaultFoldersInTheHomeDirectory)
{
    signIn();
    await(service().initialize());
    const QString home = qEnvironmentVariable("HOME");
    await(service().createDefaultFolder());
    await(service().createDefaultFolder());
    choose(folder(QStringLiteral("Extra")));
    await(service().createDefaultFolder());
    QStringList paths;
    for (const VellumixSyncFolder &f : service().folders())
        paths.append(f.path());
    // The number comes from how many folders are configured and not from the default names in use.
    // With three folders the next one is "Vellumix 4", although no "Vellumix 3" exists.
    EXPECT_EQ(paths, (QStringList{home + "/Vellumix", home + "/Vellumix 2", folder("Extra"), home + "/Vellumix 4"}));
    EXPECT_EQ(m_folderSystem.created.first(), home + "/Vellumix");

    WindowsSyncFolderPaths noHome([](const char *) { return std::optional<QString>(); });
    // The service takes its path rules when it is built, so the one from the first part has to go
    // before the rules without a home folder can be used.
    m_service.reset();
    await(service(&noHome).initialize());
    await(service().createDefaultFolder());
    EXPECT_EQ(service().errorMessage(),
              QStringLiteral("Benutzerordner konnte nicht ermittelt werden. Bitte Ordner manuell auswählen."));
}

TEST_F(DesktopSyncServiceTest, PickerAndOpenerFailuresBecomeMessages)
{
    signIn();
    await(service().initialize());
    // An empty answer from the picker means that the user cancelled. That is no failure, so no
    // message may appear.
    m_picker.next = std::nullopt;
    await(service().chooseFolder());
    EXPECT_TRUE(service().folders().isEmpty());
    EXPECT_EQ(service().errorMessage(), std::nullopt);

    m_service.reset();
    // Here the picker is null, and the watcher and identity reader left out at the end are null as
    // well. The service has to turn the missing picker into a message.
    m_service = std::make_unique<VellumixDesktopSyncService>(
        m_auth, m_cloud, m_files,
        VellumixDesktopSyncService::Platform{&m_preferences, &m_clock, &m_linuxPaths, &m_folderSystem, nullptr});
    await(service().chooseFolder());
    EXPECT_TRUE(service().errorMessage()->startsWith(QStringLiteral("Ordnerauswahl konnte nicht geöffnet werden: ")));

    await(service().openFolder(QStringLiteral(" /a//b/ ")));
    // The path is brought into its usual form before it is opened: " /a//b/ " loses the blanks,
    // the doubled slash and the one at the end.
    EXPECT_EQ(m_folderSystem.opened, QStringList{QStringLiteral("/a/b")});
    m_folderSystem.failOpen = true;
    const std::optional<QString> runError = service().errorMessage();
    await(service().openFolder(QStringLiteral("/a")));
    // A folder that cannot be shown is no failed run: the status stays as it was.
    EXPECT_EQ(service().folderMessage(),
              QStringLiteral("Ordner konnte nicht geöffnet werden: Es ist kein Programm eingerichtet, das dies öffnen kann."));
    EXPECT_EQ(service().errorMessage(), runError);
    service().dismissFolderMessage();
    EXPECT_EQ(service().folderMessage(), std::nullopt);
}

TEST_F(DesktopSyncServiceTest, EachAccountKeepsItsOwnFoldersIndexAndFigures)
{
    const IdentityUser anna{"uid-anna", "anna@example.com", "Anna", true};
    const IdentityUser ben{"uid-ben", "ben@example.com", "Ben", true};
    putFile(QStringLiteral("Gemeinsam/a.txt"));
    putFile(QStringLiteral("Gemeinsam/b.txt"));
    signIn(anna);
    await(service().startForAuthenticatedUser());
    EXPECT_TRUE(service().foldersLoaded());
    choose(folder(QStringLiteral("Gemeinsam")));
    EXPECT_EQ(service().lastResult(), (VellumixSyncResult{2, 2, 0, 0}));
    // The time is copied now, because the service shows another account's state once Anna has
    // signed out.
    const QDateTime annasRun = *service().lastSyncAt();
    EXPECT_EQ(service().activityItems().size(), 2);
    await(service().signOut());

    // Ben on the same computer: none of Anna's state, and her files are new to his cloud.
    m_clock.advance(60s);
    signIn(ben);
    await(service().startForAuthenticatedUser());
    EXPECT_TRUE(service().folders().isEmpty());
    EXPECT_FALSE(service().syncEnabled());
    EXPECT_EQ(service().lastSyncAt(), std::nullopt);
    EXPECT_EQ(service().lastResult(), VellumixSyncResult{});
    EXPECT_TRUE(service().activityItems().isEmpty());
    // The index key reads as absent for Ben although Anna's run has filled hers. If both shared
    // one index, her entries would mark the files as already sent and they would never reach his
    // cloud.
    EXPECT_EQ(stored("vellumix_desktop_files_v1"), std::nullopt);
    choose(folder(QStringLiteral("Gemeinsam")));
    EXPECT_EQ(service().lastResult(), (VellumixSyncResult{2, 2, 0, 0}));
    await(service().signOut());

    // Anna again: her folder, her last run and her index are back, so nothing is sent twice.
    signIn(anna);
    await(service().startForAuthenticatedUser());
    ASSERT_EQ(service().folders().size(), 1);
    EXPECT_EQ(service().folders().first().path(), folder(QStringLiteral("Gemeinsam")));
    EXPECT_EQ(service().lastSyncAt(), annasRun);
    // Signing out has paused Anna's synchronisation, so her folder and last run are shown again
    // but nothing runs until she resumes it.
    EXPECT_EQ(service().statusLabel(), QStringLiteral("Pausiert"));
    await(service().resumeSync());
    EXPECT_TRUE(service().syncEnabled());
    EXPECT_TRUE(service().hasSyncTimer());
    EXPECT_EQ(enabledFlag(), true);
    // Both files are scanned and none is sent. This shows that her index came back with her and
    // was not changed by Ben's run.
    EXPECT_EQ(service().lastResult(), (VellumixSyncResult{2, 0, 0, 0}));
}

TEST_F(DesktopSyncServiceTest, FoldersThatMustNotBeSynchronisedAreRefusedWithTheReason)
{
    // The temporary directory becomes the home folder, so that the rule against choosing the home
    // folder can be tested on a path the test owns.
    qputenv("HOME", m_root.path().toUtf8());
    signIn();
    await(service().initialize());
    choose(folder(QStringLiteral("Erlaubt")));
    ASSERT_EQ(service().folders().size(), 1);

    struct Case {
        QString path;
        QString says;
    };
    // Each row breaks a different rule, and its text is the part of the message that names this
    // rule. "settings" is refused because the preferences file lies there; a folder below it is
    // refused for the same reason.
    const QList<Case> refused{
        {QStringLiteral("/"), QStringLiteral("oberste Verzeichnis")},
        {m_root.path(), QStringLiteral("Benutzerordner")},
        {folder(QStringLiteral("settings")), QStringLiteral("gehört zu den Daten von Vellumix")},
        {folder(QStringLiteral("settings/unter")), QStringLiteral("gehört zu den Daten von Vellumix")},
        {folder(QStringLiteral("Erlaubt/innen")), QStringLiteral("liegt im Sync-Ordner")},
    };
    for (const Case &refusal : refused) {
        choose(refusal.path);
        EXPECT_EQ(service().folders().size(), 1) << refusal.path.toStdString();
        EXPECT_TRUE(service().errorMessage().value_or(QString()).contains(refusal.says))
            << refusal.path.toStdString() << ": " << service().errorMessage().value_or(QString()).toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(folder(QStringLiteral("settings/unter")))) << "a refused folder is not made";

    // Around the one configured, from another folder list: refused as well.
    await(service().unlinkFolder());
    choose(folder(QStringLiteral("Erlaubt/innen")));
    choose(folder(QStringLiteral("Erlaubt")));
    // This is the reverse of the last row above: the inner folder is configured first and the
    // outer one is refused. With both, the inner files would belong to two sync folders.
    EXPECT_TRUE(service().errorMessage().value_or(QString()).contains(QStringLiteral("enthält den Sync-Ordner")));
}

// ---- The folder behind a sync folder's path ----------------------------------------------------------------

const QString replacedOne = QStringLiteral(
    "Der Sync-Ordner %1 ist nicht mehr derselbe Ordner wie beim Verbinden. Bitte bestätige ihn, bevor synchronisiert wird.");

// Uses the same fixture with the real identity reader, and replaces folders on disk in ways that
// leave the path unchanged. The helpers count uploads, exchange a folder for another one or for a
// link, and read the stored records back.
class FolderIdentityTest : public DesktopSyncServiceTest {
protected:
    void SetUp() override
    {
        DesktopSyncServiceTest::SetUp();
        // It is enough to set this here, because the base SetUp() does not build the service yet.
        m_withIdentities = true;
    }
    int uploads() const { return m_http.count("POST", QStringLiteral("/api/cloud/upload-url")); }
    // The folder at `path` moves away and another one, holding one file of its own, takes its place.
    void replaceByFolder(const QString &path, const QString &fileName)
    {
        // The old folder is moved and not deleted. A file system may give the inode of a deleted
        // folder to the next one made, and the new folder would then look like the old one.
        ASSERT_TRUE(QDir().rename(path, path + QStringLiteral(".alt")));
        // putFile() takes paths relative to the temporary directory, so the full path is turned
        // back into such a path first.
        putFile(QDir(m_root.path()).relativeFilePath(QDir(path).filePath(fileName)));
    }
    // Another folder, holding one file, is linked in at `path` (the folder or link there moves away first).
    void replaceByLink(const QString &path, const QString &fileName)
    {
        const QString other = path + QStringLiteral(".fremd");
        putFile(QDir(m_root.path()).relativeFilePath(QDir(other).filePath(fileName)));
        ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".alt")));
        ASSERT_TRUE(QFile::link(other, path));
    }
    std::optional<boost::json::object> storedIdentities() const
    {
        // An absent key stays apart from an empty object, since some tests check that nothing was
        // ever recorded or that all records were removed.
        const auto text = stored(SyncFolderIdentities::storageKey);
        return text ? std::optional(boost::json::parse(text->toStdString()).as_object()) : std::nullopt;
    }
    bool awaitsConfirmation(qsizetype index)
    {
        return service().folderItems().at(index).toMap().value(QStringLiteral("awaitsConfirmation")).toBool();
    }
};

TEST_F(FolderIdentityTest, OnlyTheChosenFolderBehindThePathIsSynchronised)
{
    enum class Change { NewFile, ReplacedByFolder, ReplacedByLink };
    struct Case {
        const char *name;
        bool chosenThroughLink;
        Change change;
        bool held;
    };
    // A link is not a reason to hold the run: one that was chosen as a link and still leads to the
    // same folder passes. What counts is the folder reached through the path, compared with the
    // one recorded when it was chosen.
    const QList<Case> cases{
        {"the same folder", false, Change::NewFile, false},
        {"replaced by another folder", false, Change::ReplacedByFolder, true},
        {"replaced by a link to another folder", false, Change::ReplacedByLink, true},
        {"a link to the same folder, kept as chosen", true, Change::NewFile, false},
        {"a link turned to another folder", true, Change::ReplacedByLink, true},
    };
    signIn();
    await(service().initialize());
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        // Every case has its own number in the folder and file names, so a case cannot meet files
        // or folders left behind by the one before.
        const QString path = folder(QStringLiteral("Fall%1").arg(number));
        const QString real = c.chosenThroughLink ? path + QStringLiteral(".echt") : path;
        putFile(QDir(m_root.path()).relativeFilePath(real + QStringLiteral("/alt%1.txt").arg(number)));
        if (c.chosenThroughLink)
            ASSERT_TRUE(QFile::link(real, path));
        // Unlinking everything makes each case's folder the only one, so awaitsConfirmation(0) is
        // sure to ask about it.
        await(service().unlinkFolder());
        choose(path);
        ASSERT_EQ(service().errorMessage(), std::nullopt);
        const int runsBefore = runs();
        const int uploadsBefore = uploads();

        const QString newName = QStringLiteral("neu%1.txt").arg(number);
        if (c.change == Change::NewFile)
            putFile(QDir(m_root.path()).relativeFilePath(real + u'/' + newName));
        else if (c.change == Change::ReplacedByFolder)
            replaceByFolder(path, newName);
        else
            replaceByLink(path, newName);
        await(service().syncNow());

        // When the folder is still the right one, the run goes through and sends just the new
        // file; the older one went up when the folder was chosen.
        if (!c.held) {
            EXPECT_EQ(service().errorMessage(), std::nullopt);
            EXPECT_EQ(uploads(), uploadsBefore + 1);
            continue;
        }
        EXPECT_EQ(service().errorMessage(), replacedOne.arg(path));
        EXPECT_EQ(service().statusLabel(), QStringLiteral("Fehler"));
        EXPECT_EQ(runs(), runsBefore) << "not even the cloud listing is asked for";
        EXPECT_EQ(uploads(), uploadsBefore);
        EXPECT_EQ(service().foldersAwaitingConfirmation(), QStringList{path});
        EXPECT_TRUE(awaitsConfirmation(0));
        EXPECT_TRUE(service().hasSyncTimer()) << "a later tick finds the folder put back, or confirmed";

        // Confirming records the folder that is at the path now. The next run then compares with
        // that record and no longer with the one from the choice.
        await(service().confirmFolder(path));
        EXPECT_EQ(service().errorMessage(), std::nullopt);
        EXPECT_FALSE(awaitsConfirmation(0));
        await(service().syncNow());
        EXPECT_EQ(service().errorMessage(), std::nullopt);
        EXPECT_EQ(uploads(), uploadsBefore + 1) << "the confirmed folder's own file goes up";
    }
}

TEST_F(FolderIdentityTest, AFolderStoredWithoutARecordIsRecordedByItsFirstRun)
{
    putFile(QStringLiteral("Alt/a.txt"));
    await(m_preferences.open());
    // Only the old single-folder key is written, as it was before identities were kept, so the
    // service has a folder but no record to compare it with.
    await(m_preferences.writeText(QStringLiteral("vellumix_desktop_sync_folder_path_v2"), folder("Alt")));
    signIn();
    await(service().initialize());
    ASSERT_EQ(storedIdentities(), std::nullopt);

    // A run that fails records nothing.
    m_http.setStanding("GET", QStringLiteral("/api/cloud/files"), 500, R"({"ok":false})");
    await(service().syncNow());
    ASSERT_TRUE(service().errorMessage().has_value());
    // The record waits for a run that succeeds. The first good run sets what later runs are
    // measured against.
    EXPECT_EQ(storedIdentities(), std::nullopt);

    m_http.setStanding("GET", QStringLiteral("/api/cloud/files"), 200, R"({"ok":true,"files":[]})");
    await(service().syncNow());
    ASSERT_EQ(service().errorMessage(), std::nullopt);
    EXPECT_EQ(uploads(), 1);
    const auto recorded = storedIdentities();
    ASSERT_TRUE(recorded);
    ASSERT_TRUE(recorded->contains(folder("Alt").toStdString())) << boost::json::serialize(*recorded);
    const auto &entry = recorded->at(folder("Alt").toStdString()).as_object();
    // Device and inode are stored as text, because they are unsigned 64-bit values and a JSON
    // number may not carry all of them exactly.
    EXPECT_TRUE(entry.at("device").is_string());
    EXPECT_TRUE(entry.at("inode").is_string());

    // The record made by the first good run now protects the folder: the same path with another
    // folder behind it is held, and its file does not go up.
    replaceByLink(folder("Alt"), QStringLiteral("fremd.txt"));
    await(service().syncNow());
    EXPECT_EQ(service().errorMessage(), replacedOne.arg(folder("Alt")));
    EXPECT_EQ(uploads(), 1);
}

TEST_F(FolderIdentityTest, OneReplacedFolderHoldsTheWholeRunUntilConfirmedOrChosenAgain)
{
    signIn();
    await(service().initialize());
    for (const char *name : {"A/a.txt", "B/b.txt", "C/c.txt"})
        putFile(QString::fromLatin1(name));
    for (const char *name : {"A", "B", "C"})
        choose(folder(QString::fromLatin1(name)));
    ASSERT_EQ(storedIdentities()->size(), 3u);
    const int runsBefore = runs();

    // Leaving the other folders out would hand the replaced folder's cloud files to the main folder.
    replaceByLink(folder("B"), QStringLiteral("x.txt"));
    await(service().syncNow());
    EXPECT_EQ(service().errorMessage(), replacedOne.arg(folder("B")));
    replaceByFolder(folder("A"), QStringLiteral("y.txt"));
    await(service().syncNow());
    // "B" was replaced first, yet "A" is named first, since the message follows the order of the
    // folder list.
    EXPECT_EQ(service().errorMessage(),
              QStringLiteral("Die Sync-Ordner %1, %2 sind nicht mehr dieselben Ordner wie beim Verbinden. Bitte bestätige "
                             "sie, bevor synchronisiert wird.")
                  .arg(folder("A"), folder("B")));
    EXPECT_EQ(runs(), runsBefore);

    await(service().confirmFolder(QStringLiteral("/nicht/verbunden")));
    // A path that is not configured gets a message of its own and confirms nothing, so "A" and "B"
    // are both still held.
    EXPECT_EQ(service().errorMessage(), QStringLiteral("Der Ordner /nicht/verbunden ist nicht als Sync-Ordner verbunden."));
    await(service().confirmFolder(folder("B") + u'/'));
    EXPECT_EQ(service().foldersAwaitingConfirmation(), QStringList{folder("A")});
    // The message is made again from what is left: once "B" is confirmed it is the one for a
    // single folder and names only "A".
    EXPECT_EQ(service().errorMessage(), replacedOne.arg(folder("A")));
    await(service().syncNow());
    EXPECT_EQ(runs(), runsBefore);

    // Choosing the folder again is confirming it.
    choose(folder("A"));
    EXPECT_EQ(service().errorMessage(), std::nullopt);
    EXPECT_TRUE(service().foldersAwaitingConfirmation().isEmpty());
    EXPECT_EQ(runs(), runsBefore + 1);
    // Three files from the first choices, then "x.txt" from the folder linked in as "B" and
    // "y.txt" from the new "A". Both wait until the last folder is confirmed and go up in the same
    // run.
    EXPECT_EQ(uploads(), 3 + 2);

    // Without a path every folder is confirmed; unlinking forgets the records.
    replaceByFolder(folder("C"), QStringLiteral("z.txt"));
    await(service().syncNow());
    ASSERT_EQ(service().foldersAwaitingConfirmation(), QStringList{folder("C")});
    await(service().confirmFolder());
    EXPECT_EQ(service().errorMessage(), std::nullopt);
    await(service().unlinkFolder(folder("A")));
    EXPECT_FALSE(storedIdentities()->contains(folder("A").toStdString()));
    // The records of "B" and "C" remain. Unlinking a folder removes its own record only, and
    // choosing it later records it afresh.
    EXPECT_EQ(storedIdentities()->size(), 2u);
    await(service().unlinkFolder());
    EXPECT_EQ(storedIdentities(), std::nullopt);
}

TEST(SyncFolderIdentitiesTest, ReadsWhatItCanOfTheStoredFormAndMatchesPathsAsThePlatformDoes)
{
    const FolderIdentity one{1, 2};
    LinuxSyncFolderPaths posix;
    // Text and plain numbers are both accepted for "/b". Entries that are no object, hold a
    // negative value or lack the inode are passed over one by one, so "/a" can still be read.
    const SyncFolderIdentities stored(
        posix, QStringLiteral(R"({"/a":{"device":"1","inode":"2"},"/b":{"device":1,"inode":2},"/c":"x",)"
                              R"("/d":{"device":"-1","inode":"2"},"/e":{"device":"1"}})"));
    EXPECT_EQ(stored.check(QStringLiteral("/a/"), one), SyncFolderIdentities::Check::Same);
    EXPECT_EQ(stored.check(QStringLiteral("/b"), one), SyncFolderIdentities::Check::Same);
    EXPECT_EQ(stored.check(QStringLiteral("/b"), FolderIdentity{1, 3}), SyncFolderIdentities::Check::Replaced);
    // "/A" belongs in this list because letter case counts under the Linux rules, so the record of
    // "/a" does not apply to it. Without a record the answer is Unrecorded, which is not the same
    // as Replaced.
    for (const char *path : {"/c", "/d", "/e", "/A"})
        EXPECT_EQ(stored.check(QString::fromLatin1(path), one), SyncFolderIdentities::Check::Unrecorded) << path;
    EXPECT_EQ(SyncFolderIdentities(posix, QStringLiteral("kein json")).check(QStringLiteral("/a"), one),
              SyncFolderIdentities::Check::Unrecorded);

    // 64-bit values survive as text; Windows paths match without regard to case or a trailing separator.
    WindowsSyncFolderPaths windows([](const char *) { return std::optional<QString>(); });
    SyncFolderIdentities recorded(windows, std::nullopt);
    // Both values are above the largest signed 64-bit number, so a form that went through a signed
    // integer or a double would not give them back unchanged.
    const FolderIdentity large{0xfedcba9876543210ULL, 0xffffffffffffffffULL};
    recorded.record(QStringLiteral("C:\\Daten\\Ablage"), one);
    // The same folder in another spelling replaces the earlier record. That is why one entry is
    // left in the end and the check finds the second identity, not the first.
    recorded.record(QStringLiteral("c:/daten/ablage/"), large);
    const SyncFolderIdentities reread(windows, recorded.toJsonText());
    EXPECT_EQ(reread.check(QStringLiteral("C:\\DATEN\\Ablage"), large), SyncFolderIdentities::Check::Same);
    EXPECT_EQ(boost::json::parse(recorded.toJsonText().toStdString()).as_object().size(), 1u);
}

TEST_F(DesktopSyncServiceTest, FriendlySyncErrors)
{
    // A few known phrases are looked for inside the text and replace it as a whole. Otherwise only
    // the prefixes "Exception: " and "VellumixCloudException: " are taken off, so "HttpException:
    // " stays although it ends with the same word.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("VellumixCloudException: Request failed with 401"),
         QStringLiteral("Deine Sitzung ist abgelaufen. Bitte abmelden und erneut einloggen.")},
        {QStringLiteral("unauthorized"), QStringLiteral("Deine Sitzung ist abgelaufen. Bitte abmelden und erneut einloggen.")},
        {QStringLiteral("Fehler: Operation not permitted"),
         QStringLiteral("Vellumix darf auf einen Sync-Ordner nicht zugreifen. Bitte wähle den betroffenen Ordner erneut aus.")},
        {QStringLiteral("open: Permission denied"),
         QStringLiteral("Vellumix darf auf einen Sync-Ordner nicht zugreifen. Bitte wähle den betroffenen Ordner erneut aus.")},
        {QStringLiteral("Exception: Upload fehlgeschlagen."), QStringLiteral("Upload fehlgeschlagen.")},
        {QStringLiteral("VellumixCloudException: Dateiliste konnte nicht geladen werden."),
         QStringLiteral("Dateiliste konnte nicht geladen werden.")},
        {QStringLiteral("HttpException: connection refused"), QStringLiteral("HttpException: connection refused")},
    };
    for (const auto &[text, message] : cases)
        EXPECT_EQ(VellumixDesktopSyncService::friendlySyncError(text), message) << qPrintable(text);
}

} // namespace
