// What a run decides for each file before anything moves, from the folder's scan, the listing and the index.

#include "sync/cloud_change_rule.h"
#include "sync/run_lookups.h"
#include "sync/sync_plan.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Action = PlannedStep::Action;

const QDateTime scannedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
const QDateTime cloudAt = QDateTime::fromMSecsSinceEpoch(1'700'000'500'000, Qt::UTC);

VellumixFile scannedFile(const QString &path, qint64 size)
{
    VellumixFile file;
    file.relativePath = path;
    file.id = VellumixFile::stableId(path);
    file.name = path.section(u'/', -1);
    file.localPath = QStringLiteral("/home/u/Vellumix/") + path;
    file.sizeBytes = size;
    file.modifiedAt = scannedAt;
    return file;
}

RemoteCloudFile listed(const QString &id, const QString &path, qint64 size)
{
    return RemoteCloudFile{id, path, size, std::nullopt, cloudAt};
}

VellumixFile indexed(const QString &path, const QString &cloudId)
{
    VellumixFile entry = scannedFile(path, 5);
    entry.cloudFileId = cloudId;
    entry.cloudSizeBytes = 5;
    return entry;
}

} // namespace

// One local file, "a.txt" of 5 bytes, against what the index and the listing know of it.
TEST(SyncPlan, DecidesEachLocalFileFromItsKeyItsHashAndItsCloudCopy)
{
    enum class Key { None, Same, Other };
    // The cloud record: none, the copy as listed, another copy, or "the next listing" (after an own
    // transfer); or, in an index kept before records were, only the entry's cloud facts, as listed or older.
    enum class Record { None, Same, Other, NextListing, EntrySame, EntryOlder };
    struct Case {
        const char *name;
        Key key;
        bool hash;                     // a hash is on record
        std::optional<QString> indexId; // the index's cloud id
        std::optional<RemoteCloudFile> cloud;
        bool takesCloudChanges;
        Record record;
        Action action;
        qint64 bytes;
        std::optional<QString> id;
    };
    const QString path = QStringLiteral("a.txt");
    const RemoteCloudFile atPath = listed(QStringLiteral("c1"), path, 7);
    const RemoteCloudFile moved = listed(QStringLiteral("c1"), QStringLiteral("elsewhere/a.txt"), 7);
    const QString c1 = QStringLiteral("c1");
    const Case cases[] = {
        {"new file, nothing listed", Key::None, false, {}, {}, false, Record::None, Action::Upload, 5, {}},
        {"new file over a listed copy", Key::None, false, {}, atPath, false, Record::None, Action::Upload, 5, c1},
        {"unchanged and listed", Key::Same, false, c1, atPath, false, Record::None, Action::Keep, 0, c1},
        {"unchanged, listed but not indexed", Key::Same, false, {}, atPath, false, Record::None, Action::Keep, 0, c1},
        {"unchanged, copy gone from the listing", Key::Same, false, c1, {}, false, Record::None, Action::Keep, 0, c1},
        {"unchanged, copy moved in the cloud", Key::Same, false, c1, moved, false, Record::None, Action::Keep, 0, c1},
        {"key changed, no hash", Key::Other, false, c1, atPath, false, Record::None, Action::Upload, 5, c1},
        {"key changed, hash on record", Key::Other, true, c1, atPath, false, Record::None, Action::HashThenDecide, 5, c1},
        {"key changed, hash, never uploaded", Key::Other, true, {}, {}, false, Record::None, Action::HashThenDecide, 5, {}},
        // Changes from the cloud taken over: the record of the copy decides whether it changed.
        {"cloud copy unchanged", Key::Same, false, c1, atPath, true, Record::Same, Action::Keep, 0, c1},
        {"cloud copy without record", Key::Same, false, c1, atPath, true, Record::None, Action::Keep, 0, c1},
        {"cloud copy changed", Key::Same, false, c1, atPath, true, Record::Other, Action::TakeCloud, 7, c1},
        {"both changed", Key::Other, false, c1, atPath, true, Record::Other, Action::KeepBoth, 12, c1},
        {"both changed, hash on record", Key::Other, true, c1, atPath, true, Record::Other, Action::HashThenDecide, 12, c1},
        {"cloud changed, setting off", Key::Same, false, c1, atPath, false, Record::Other, Action::Keep, 0, c1},
        {"moved copy is never taken over", Key::Same, false, c1, moved, true, Record::Other, Action::Keep, 0, c1},
        // Whatever the setting, a local change never replaces a cloud copy this device has not seen.
        {"both changed, setting off", Key::Other, false, c1, atPath, false, Record::Other, Action::KeepBoth, 12, c1},
        {"both changed, hash, setting off", Key::Other, true, c1, atPath, false, Record::Other, Action::HashThenDecide, 12, c1},
        {"own upload, next listing not yet seen", Key::Other, false, c1, atPath, false, Record::NextListing, Action::Upload, 5, c1},
        {"no record, entry saw this copy", Key::Other, false, c1, atPath, false, Record::EntrySame, Action::Upload, 5, c1},
        {"no record, entry saw an older copy", Key::Other, false, c1, atPath, false, Record::EntryOlder, Action::KeepBoth, 12, c1},
        {"no record, older copy, unchanged, on", Key::Same, false, c1, atPath, true, Record::EntryOlder, Action::TakeCloud, 7, c1},
        {"no record, older copy, unchanged, off", Key::Same, false, c1, atPath, false, Record::EntryOlder, Action::Keep, 0, c1},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const VellumixFile file = scannedFile(path, 5);
        SyncPlan::IndexMaps index;
        if (row.key != Key::None)
            index.localState.insert(path, row.key == Key::Same ? file.changeKey() : QStringLiteral("5:1"));
        if (row.hash)
            index.localHashState.insert(path, QStringLiteral("aaaa"));
        if (row.cloud && row.record == Record::Same)
            index.cloudState.insert(path, CloudChangeRule::recordOf(*row.cloud));
        else if (row.cloud && row.record == Record::Other)
            index.cloudState.insert(path, QStringLiteral("7 1 c0"));
        else if (row.cloud && row.record == Record::NextListing)
            index.cloudState.insert(path, CloudChangeRule::seenOnNextListing());
        QList<VellumixFile> before;
        if (row.indexId) {
            VellumixFile entry = indexed(path, *row.indexId);
            if (row.record == Record::EntrySame || row.record == Record::EntryOlder) {
                entry.cloudSizeBytes = 7;
                entry.cloudUpdatedAt = row.record == Record::EntrySame ? cloudAt : cloudAt.addSecs(-60);
            }
            before.append(entry);
        }
        QList<RemoteCloudFile> listing;
        if (row.cloud)
            listing.append(*row.cloud);
        const RunLookups lookups(listing, before, {VellumixSyncRoot{QStringLiteral("/home/u/Vellumix"), {}, {}}});

        const FolderPlan plan = SyncPlan::planLocalFiles(lookups, index, {file}, row.takesCloudChanges);
        ASSERT_EQ(plan.steps.size(), 1);
        const PlannedStep &step = plan.steps.front();
        EXPECT_EQ(step.action, row.action);
        EXPECT_EQ(step.expectedBytes, row.bytes);
        EXPECT_EQ(step.facts.id, row.id);
        EXPECT_EQ(step.facts.changeKey, file.changeKey());
        EXPECT_EQ(plan.keptPaths, QSet<QString>{path});
    }
}

// After the hash: an equal hash makes a changed key no change at all.
TEST(SyncPlan, DecidesAfterTheHash)
{
    struct Case {
        bool hasCloudFile;
        bool localChanged;
        bool cloudChanged;
        bool takesCloudChanges;
        Action action;
    };
    const Case cases[] = {
        {false, false, false, false, Action::Upload}, {false, true, false, true, Action::Upload},
        {true, false, false, false, Action::Keep},    {true, true, false, false, Action::Upload},
        {true, false, true, true, Action::TakeCloud}, {true, true, true, true, Action::KeepBoth},
        {true, true, false, true, Action::Upload},    {true, false, false, true, Action::Keep},
        {true, true, true, false, Action::KeepBoth},  {true, false, true, false, Action::Keep},
    };
    for (const Case &row : cases) {
        LocalFacts facts;
        if (row.hasCloudFile)
            facts.id = QStringLiteral("c1");
        facts.cloudChanged = row.cloudChanged;
        EXPECT_EQ(SyncPlan::decide(facts, row.localChanged, row.takesCloudChanges), row.action)
            << row.hasCloudFile << row.localChanged << row.cloudChanged << row.takesCloudChanges;
    }
}

// A cloud copy the index knows but the listing has neither at the path nor by id is missing: an unchanged
// file stays (and the run names it) unless the user asks for it; a changed one goes up.
TEST(SyncPlan, AFileWhoseCloudCopyIsMissingGoesUpOnlyWhenAskedOrChanged)
{
    struct Case {
        const char *name;
        bool keyChanged;
        bool restoresMissing;
        Action action;
    };
    const Case cases[] = {
        {"unchanged", false, false, Action::Keep},
        {"unchanged, asked for", false, true, Action::Upload},
        {"changed", true, false, Action::Upload},
    };
    const QString path = QStringLiteral("a.txt");
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const VellumixFile file = scannedFile(path, 5);
        SyncPlan::IndexMaps index;
        index.localState.insert(path, row.keyChanged ? QStringLiteral("5:1") : file.changeKey());
        const RunLookups lookups({listed(QStringLiteral("c2"), QStringLiteral("other.txt"), 3)}, {indexed(path, "c1")},
                                 {VellumixSyncRoot{QStringLiteral("/home/u/Vellumix"), {}, {}}});
        const FolderPlan plan = SyncPlan::planLocalFiles(lookups, index, {file}, false, row.restoresMissing);
        ASSERT_EQ(plan.steps.size(), 1);
        EXPECT_EQ(plan.steps[0].action, row.action);
        EXPECT_TRUE(plan.steps[0].facts.missingInCloud);
    }
    // Found by id elsewhere, or listed at the path: not missing.
    const RunLookups moved({listed(QStringLiteral("c1"), QStringLiteral("elsewhere.txt"), 5)}, {indexed(path, "c1")}, {});
    EXPECT_FALSE(SyncPlan::factsOf(moved, {}, scannedFile(path, 5)).missingInCloud);
    // After the hash: an equal one is no change.
    LocalFacts facts;
    facts.id = QStringLiteral("c1");
    facts.missingInCloud = true;
    EXPECT_EQ(SyncPlan::decide(facts, false, true), Action::Keep);
    EXPECT_EQ(SyncPlan::decide(facts, false, false, true), Action::Upload);
}

// The cloud files a folder lacks come down after its local files; what is not the folder's, what the
// program keeps for itself and what cannot be placed whole are not downloaded.
TEST(SyncPlan, DownloadsWhatTheFolderLacksAfterItsLocalFiles)
{
    const VellumixSyncRoot root{QStringLiteral("/home/u/Docs"), QStringLiteral("docs"), {QStringLiteral(".vellumix/")}};
    const VellumixSyncRoot nested{QStringLiteral("/home/u/Sub"), QStringLiteral("docs/sub"), {}};
    const QList<RemoteCloudFile> listing{
        listed(QStringLiteral("c1"), QStringLiteral("docs/a.txt"), 5),
        listed(QStringLiteral("c2"), QStringLiteral("docs/new/b.txt"), 3),
        listed(QStringLiteral("c3"), QStringLiteral("docs/sub/c.txt"), 4),
        listed(QStringLiteral("c4"), QStringLiteral("other/d.txt"), 4),
        listed(QStringLiteral("c5"), QStringLiteral("docs/.vellumix/state"), 4),
        listed(QStringLiteral("c6"), QStringLiteral("docs/x/../e.txt"), 4),
        listed(QStringLiteral("c7"), QStringLiteral("docs/f.txt"), -1),
    };
    const RunLookups lookups(listing, {}, {root, nested});
    const QList<VellumixFile> scanned{scannedFile(QStringLiteral("docs/a.txt"), 5)};

    const FolderPlan plan = SyncPlan::planFolder(lookups, {}, scanned, root, false);

    QStringList planned;
    for (const PlannedStep &step : plan.steps)
        planned.append(step.remote ? step.remote->relativePath : scanned[step.local].relativePath);
    // A file below a nested folder's prefix is also this folder's.
    EXPECT_EQ(planned, (QStringList{"docs/a.txt", "docs/new/b.txt", "docs/sub/c.txt", "docs/f.txt"}));
    ASSERT_EQ(plan.steps.size(), 4);
    EXPECT_EQ(plan.steps[0].action, Action::Upload);
    EXPECT_EQ(plan.steps[0].local, 0);
    EXPECT_EQ(plan.steps[1].action, Action::Download);
    EXPECT_EQ(plan.steps[1].parts, (QStringList{QStringLiteral("new"), QStringLiteral("b.txt")}));
    EXPECT_EQ(plan.steps[1].expectedBytes, 3);
    EXPECT_EQ(plan.steps[2].parts, (QStringList{QStringLiteral("sub"), QStringLiteral("c.txt")}));
    EXPECT_EQ(plan.steps[3].expectedBytes, 0) << "a listed size below zero moves nothing in the total";
    ASSERT_EQ(plan.refused.size(), 1);
    EXPECT_EQ(plan.refused.front().path, QStringLiteral("docs/x/../e.txt"));
    EXPECT_TRUE(plan.refused.front().sentence.contains(QStringLiteral("docs/x/../e.txt")));
    // Kept in the index: the local file, and every cloud file of the folder, also those not downloaded.
    EXPECT_EQ(plan.keptPaths, (QSet<QString>{QStringLiteral("docs/a.txt"), QStringLiteral("docs/new/b.txt"),
                                             QStringLiteral("docs/sub/c.txt"), QStringLiteral("docs/.vellumix/state"), QStringLiteral("docs/x/../e.txt"),
                                             QStringLiteral("docs/f.txt")}));
}

// Two listing entries with one path: the newer copy is the path's, and the older one is still found by id.
TEST(SyncPlan, ThePathsCopyIsTheNewestListedAndOthersAreFoundById)
{
    RemoteCloudFile older = listed(QStringLiteral("old"), QStringLiteral("a.txt"), 5);
    older.updatedAt = cloudAt.addSecs(-60);
    const RemoteCloudFile newer = listed(QStringLiteral("new"), QStringLiteral("a.txt"), 6);
    RemoteCloudFile untimed = listed(QStringLiteral("untimed"), QStringLiteral("a.txt"), 9);
    untimed.updatedAt.reset();
    const RunLookups lookups({older, newer, untimed}, {}, {});
    EXPECT_EQ(lookups.cloudAt(QStringLiteral("a.txt"))->id, QStringLiteral("new"));
    EXPECT_EQ(lookups.cloudWithId(QStringLiteral("old"))->sizeBytes, 5);
    EXPECT_EQ(lookups.cloudAt(QStringLiteral("b.txt")), nullptr);
}

// On a drive that folds case, a cloud file whose path differs from a local file's, or from a cloud file
// placed before it, in case alone is named and not downloaded; elsewhere each path is a file of its own.
TEST(SyncPlan, CaseTwinsAreRefusedWhereTheDriveFoldsCase)
{
    struct Case {
        const char *name;
        bool foldsCase;
        QStringList local;
        QStringList listed;
        QStringList downloads;
        QList<std::pair<QString, QString>> refused; // path, the twin it was refused for
    };
    const QList<Case> cases{
        {"two cloud twins", true, {}, {"Bericht.txt", "bericht.txt"}, {"Bericht.txt"}, {{"bericht.txt", "Bericht.txt"}}},
        {"a cloud twin of a local file", true, {"Notiz.txt"}, {"notiz.txt"}, {}, {{"notiz.txt", "Notiz.txt"}}},
        {"a folder's twin", true, {"A/z.txt"}, {"A/x.txt", "a/X.txt", "a/y.txt", "B/y.txt"}, {"A/x.txt", "B/y.txt"},
         {{"a/X.txt", "A/X.txt"}, {"a/y.txt", "A/y.txt"}}},
        {"one path listed twice is no twin", true, {}, {"c.txt", "c.txt"}, {"c.txt", "c.txt"}, {}},
        {"a drive that tells case apart", false, {"Notiz.txt"}, {"Bericht.txt", "bericht.txt", "notiz.txt"},
         {"Bericht.txt", "bericht.txt", "notiz.txt"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<RemoteCloudFile> listing;
        for (const QString &path : c.listed)
            listing.append(listed(QStringLiteral("id-%1").arg(listing.size()), path, 5));
        QList<VellumixFile> scanned;
        for (const QString &path : c.local)
            scanned.append(scannedFile(path, 5));
        const VellumixSyncRoot root{QStringLiteral("/home/u/Vellumix"), QString(), {}};
        const RunLookups lookups(listing, {}, {root});

        const FolderPlan plan = SyncPlan::planFolder(lookups, {}, scanned, root, false, c.foldsCase);

        QStringList downloads;
        for (const PlannedStep &step : plan.steps)
            if (step.action == Action::Download)
                downloads.append(step.remote->relativePath);
        EXPECT_EQ(downloads, c.downloads);
        ASSERT_EQ(plan.refused.size(), c.refused.size());
        for (qsizetype i = 0; i < c.refused.size(); ++i) {
            EXPECT_EQ(plan.refused[i].path, c.refused[i].first);
            EXPECT_EQ(plan.refused[i].sentence, SyncPlan::caseTwinSentence(c.refused[i].first, c.refused[i].second));
        }
        for (const QString &path : c.listed)
            EXPECT_TRUE(plan.keptPaths.contains(path)) << "the index keeps what it knows of " << path.toStdString();
    }
    EXPECT_EQ(SyncPlan::caseTwinSentence(QStringLiteral("bericht.txt"), QStringLiteral("Bericht.txt")),
              QStringLiteral("„bericht.txt“ unterscheidet sich nur in Groß-/Kleinschreibung von „Bericht.txt“ und wurde "
                             "übersprungen, weil dieses Laufwerk beide Namen nicht auseinanderhält."));
}
