/*
 * Checks what is kept on disk between program runs and which folders may be synchronised. The
 * account tests swap state between two users in one preferences file, opening a fresh store for
 * each step so that nothing is carried over in memory. The history test fills a RunHistory past
 * its limit, saves it and reads it back through a second object, then feeds that object damaged
 * files. The folder test lays out a temporary home directory and runs a table of candidate paths
 * against the rules.
 */
#include "platform/linux/linux_sync_folder_paths.h"
#include "platform/preferences_store.h"
#include "services/account_states.h"
#include "services/run_history.h"
#include "services/sync_folder_rules.h"
#include "support/async.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace {

// These keys are spelled out here instead of being taken from AccountStates, so the tests also pin
// the names under which the state is stored.
const QString folders = QStringLiteral("vellumix_desktop_sync_folders_v1");
const QString enabled = QStringLiteral("vellumix_desktop_sync_enabled_v2");
const QString files = QStringLiteral("vellumix_desktop_files_v1");

class AccountStatesTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("preferences.json")); }

    // Each step as a program started anew would see it: a fresh store over the same file.
    AccountStates::Claim claim(const QString &userId)
    {
        // The store and the temporary AccountStates live only for this call. Awaiting the claim to
        // its end before returning keeps both alive while the work runs.
        PreferencesStore store(path());
        await(store.open());
        return await(AccountStates(store).claim(userId));
    }

    // Without a flag argument the stored flag stays as it was; passing false really writes false.
    // The two are different states for these tests.
    void write(const QString &key, const QString &text, std::optional<bool> flag = std::nullopt)
    {
        PreferencesStore store(path());
        await(store.open());
        await(store.writeText(key, text));
        if (flag)
            await(store.writeFlag(enabled, *flag));
    }

    // Returns nullopt for a key that is not stored, which is not the same as an empty text.
    std::optional<QString> text(const QString &key) const
    {
        PreferencesStore store(path());
        await(store.open());
        return store.readText(key);
    }

    std::optional<bool> flag() const
    {
        PreferencesStore store(path());
        await(store.open());
        return store.readFlag(enabled);
    }

    // Shared by all helpers of one test, so what one step writes the next one reads; the directory
    // is removed with the fixture.
    QTemporaryDir m_dir;
};

TEST_F(AccountStatesTest, AnotherAccountStartsCleanAndEachGetsItsOwnStateBack)
{
    // State stored before accounts were told apart belongs to whoever signs in first.
    write(folders, QStringLiteral(R"([{"path":"/home/anna/Dokumente"}])"), true);
    // No flag is given, so the true written with the folders stays in place and is later expected
    // back for anna.
    write(files, QStringLiteral(R"([{"relativePath":"a.txt"}])"));
    EXPECT_EQ(claim(QStringLiteral("anna")), AccountStates::Claim::Adopted);
    EXPECT_EQ(claim(QStringLiteral("anna")), AccountStates::Claim::Same);
    EXPECT_EQ(text(folders), QStringLiteral(R"([{"path":"/home/anna/Dokumente"}])"));

    // The change of owner moves anna's state aside and leaves ben with nothing stored, not with
    // empty lists or a false flag.
    EXPECT_EQ(claim(QStringLiteral("ben")), AccountStates::Claim::Switched);
    EXPECT_EQ(text(AccountStates::ownerKey), QStringLiteral("ben"));
    for (const QString &key : AccountStates::accountKeys())
        EXPECT_EQ(text(key), std::nullopt) << key.toStdString();
    EXPECT_EQ(flag(), std::nullopt);
    // Ben uses the same folder as anna but with a different text and the opposite flag, so a
    // mix-up of the two states would show in the comparisons below.
    write(folders, QStringLiteral(R"([{"path":"/home/anna/Dokumente","cloudPrefix":""}])"), false);

    EXPECT_EQ(claim(QStringLiteral("anna")), AccountStates::Claim::Switched);
    EXPECT_EQ(text(folders), QStringLiteral(R"([{"path":"/home/anna/Dokumente"}])"));
    EXPECT_EQ(text(files), QStringLiteral(R"([{"relativePath":"a.txt"}])"));
    EXPECT_EQ(flag(), true);
    // Only Ben's state is set aside now.
    const auto setAside = boost::json::parse(text(AccountStates::setAsideKey)->toStdString()).as_object();
    // The set-aside record is an object keyed by user id. Anna's entry leaves it when her state is
    // restored, so the signed-in account is never held twice.
    EXPECT_EQ(setAside.size(), 1u);
    EXPECT_TRUE(setAside.contains("ben"));

    EXPECT_EQ(claim(QStringLiteral("ben")), AccountStates::Claim::Switched);
    EXPECT_EQ(text(folders), QStringLiteral(R"([{"path":"/home/anna/Dokumente","cloudPrefix":""}])"));
    EXPECT_EQ(flag(), false);
}

TEST_F(AccountStatesTest, ADamagedSetAsideRecordLosesNothingOfTheAccountSignedIn)
{
    write(folders, QStringLiteral("[]"));
    EXPECT_EQ(claim(QStringLiteral("anna")), AccountStates::Claim::Adopted);
    // Cut-off JSON stands in the record while anna is signed in. Switching to ben must still put
    // her state aside, and switching back must find it, so the unreadable record may not block or
    // swallow the new entry.
    write(AccountStates::setAsideKey, QStringLiteral("{kaputt"));
    EXPECT_EQ(claim(QStringLiteral("ben")), AccountStates::Claim::Switched);
    EXPECT_EQ(claim(QStringLiteral("anna")), AccountStates::Claim::Switched);
    EXPECT_EQ(text(folders), QStringLiteral("[]"));
}

TEST(RunHistoryTest, KeepsTheNewestEventsFirstAndReadsBackWhatItWrote)
{
    QTemporaryDir dir;
    // The user id is made of path parts on purpose: used as it is, it would lead out of the
    // accounts folder.
    const QString path = RunHistory::pathFor(dir.filePath(QStringLiteral("preferences.json")), QStringLiteral("../../x"));
    EXPECT_TRUE(path.startsWith(dir.filePath(QStringLiteral("accounts/")))) << "any user id makes a plain folder name";
    EXPECT_FALSE(path.contains(QStringLiteral("..")));

    RunHistory history(path);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    QList<VellumixFileEvent> first;
    // One batch of 150 in chronological order. The history places the last entry of a batch first,
    // so alt-149 ends up ahead of alt-0.
    for (int i = 0; i < 150; ++i)
        first.append({VellumixFileEvent::Kind::Uploaded, QStringLiteral("alt-%1.txt").arg(i), {}, at});
    history.addEvents(first);
    history.recordRun(at, {150, 150, 0, 150});
    const RunHistory::Outcome failed{RunHistory::Outcome::Kind::Failed, QStringLiteral("Die Vellumix Cloud antwortet nicht."),
                                     at.addSecs(90)};
    history.recordOutcome(failed);
    history.addEvents({{VellumixFileEvent::Kind::Downloaded, QStringLiteral("Ümlaut ß.txt"), {}, at.addSecs(60)},
                       {VellumixFileEvent::Kind::Skipped, {}, QStringLiteral("„a:b“ wurde übersprungen."), at.addSecs(61)}});
    // Sixty separate calls, unlike the batches before, show that later calls go in front of
    // earlier ones.
    for (int i = 0; i < 60; ++i)
        history.addEvents({{VellumixFileEvent::Kind::Uploaded, QStringLiteral("neu-%1.txt").arg(i), {}, at.addSecs(120)}});
    // The order is neu-59 to neu-0 at 0 to 59, the skipped event at 60, the download at 61, then
    // alt-149 downwards. With alt-12 last, 138 old entries remain, 60 + 2 + 138 = 200 in all, and
    // alt-0 to alt-11 have dropped out.
    ASSERT_EQ(history.events().size(), RunHistory::keptEvents);
    EXPECT_EQ(history.events().first().path, QStringLiteral("neu-59.txt"));
    EXPECT_EQ(history.events().at(60).kind, VellumixFileEvent::Kind::Skipped);
    EXPECT_EQ(history.events().at(61).path, QStringLiteral("Ümlaut ß.txt"));
    EXPECT_EQ(history.events().last().path, QStringLiteral("alt-12.txt"));
    // A false result means success here; the reading below depends on the file having been
    // written.
    ASSERT_FALSE(history.save());

    RunHistory again(path);
    again.load();
    EXPECT_EQ(again.events(), history.events());
    EXPECT_EQ(again.lastRunAt(), at);
    EXPECT_EQ(again.lastResult(), (VellumixSyncResult{150, 150, 0, 150}));
    EXPECT_EQ(again.lastOutcome(), failed);

    // The cases are broken JSON, a top level of the wrong type, an unknown event kind and an
    // unknown outcome kind. The first load runs on an object still full of events, so load() must
    // also clear what it held before.
    for (const QByteArray &damaged : {QByteArray("{kaputt"), QByteArray("[]"), QByteArray(R"({"events":[{"kind":"x"}]})"),
                                     QByteArray(R"({"lastOutcome":{"kind":"vielleicht","at":"2024-01-01T00:00:00Z"}})")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        again.load();
        EXPECT_TRUE(again.events().isEmpty()) << damaged.toStdString();
        EXPECT_EQ(again.lastRunAt(), std::nullopt) << damaged.toStdString();
        EXPECT_EQ(again.lastOutcome(), std::nullopt) << damaged.toStdString();
    }
}

TEST(SyncFolderRulesTest, RefusesRootsHomeOwnDataAndNestedSyncFolders)
{
    QTemporaryDir home;
    const QString own = home.filePath(QStringLiteral(".local/share/app.vellumix/Vellumix"));
    QDir().mkpath(own);
    QDir().mkpath(home.filePath(QStringLiteral("Dokumente/Projekt")));
    // A link inside the home directory that points back to it: its text looks like a harmless
    // subfolder, so the rule can only refuse it by resolving the link.
    QFile::link(home.path(), home.filePath(QStringLiteral("Dokumente/zurück-nach-hause")));
    const LinuxSyncFolderPaths paths;
    const SyncFolderRules rules(paths);
    // Holds the home directory, the program's own data folders and the folders already
    // synchronised. Bilder is never created on disk, so the rules have to work for paths that do
    // not exist.
    const SyncFolderRules::Context context{home.path(), {own}, {home.filePath(QStringLiteral("Bilder"))}};
    using Refusal = SyncFolderRules::Refusal;
    // Covers both directions of nesting: .local contains the own data, tief/drin lies within it. A
    // trailing slash and ".." must not change the verdict. Bilder-2 and .localx begin with the
    // same letters as refused or used folders and are still accepted, so the comparison has to
    // respect whole path components.
    const struct {
        QString candidate;
        Refusal refusal;
    } cases[] = {
        {QStringLiteral("/"), Refusal::Root},
        {home.path(), Refusal::Home},
        {home.path() + QStringLiteral("/"), Refusal::Home},
        {home.filePath(QStringLiteral("Dokumente/zurück-nach-hause")), Refusal::Home},
        {home.filePath(QStringLiteral(".local")), Refusal::HoldsOwnData},
        {own, Refusal::InsideOwnData},
        {own + QStringLiteral("/tief/drin"), Refusal::InsideOwnData},
        {home.filePath(QStringLiteral("Bilder/Urlaub")), Refusal::InsideSyncFolder},
        {home.filePath(QStringLiteral("Bilder/../Bilder/x")), Refusal::InsideSyncFolder},
        {home.filePath(QStringLiteral("Dokumente")), Refusal::None},
        {home.filePath(QStringLiteral("Dokumente/Projekt")), Refusal::None},
        {home.filePath(QStringLiteral("Bilder-2")), Refusal::None},
        {home.filePath(QStringLiteral(".localx")), Refusal::None},
    };
    for (const auto &[candidate, refusal] : cases) {
        const SyncFolderRules::Verdict verdict = rules.check(candidate, context);
        EXPECT_EQ(verdict.refusal, refusal) << candidate.toStdString();
        // The message is empty exactly when nothing is refused, so each refusal in the table has a
        // text to show.
        EXPECT_EQ(SyncFolderRules::message(candidate, verdict).isEmpty(), refusal == Refusal::None) << candidate.toStdString();
    }
    // Around a sync folder: its parent may not become a second one.
    const SyncFolderRules::Context nested{std::nullopt, {}, {home.filePath(QStringLiteral("Dokumente/Projekt"))}};
    // The same folder was accepted in the table above; only the sync folder inside it makes the
    // difference here.
    EXPECT_EQ(rules.check(home.filePath(QStringLiteral("Dokumente")), nested).refusal, Refusal::AroundSyncFolder);
}

} // namespace
