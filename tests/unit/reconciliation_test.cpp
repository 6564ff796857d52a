// Reconciliation runs against a real temporary folder and a scripted cloud; every case checks the counters,
// the index, the files on disk and the calls the cloud received.

#include "platform/preferences_store.h"
#include "sync/run_journal.h"
#include "services/vellumix_file_store.h"
#include "sync/file_index.h"
#include "services/vellumix_sync_exception.h"
#include "support/async.h"
#include "support/fake_cloud.h"
#include "support/folder_snapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Gives the marker text when the file cannot be opened, so a missing file never compares equal to
// an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Lowercase hex, the same form in which the store's hash state is compared below.
QString sha1(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Each case gets its own temporary folder, fake cloud and store. A case usually prepares both
// ends, awaits one run and then compares counters, index, disk and recorded calls. Cloud and
// folder outlive restart(), so state lost there is state the store failed to save.
class ReconciliationTest : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    // A fresh store over the same preferences file, as after a restart of the application.
    void restart()
    {
        // The old store goes first because it was built over the preferences object that the next
        // line destroys.
        m_store.reset();
        // The path is the same on each call, which is what lets a second store find what the first
        // one saved.
        m_preferences = std::make_unique<PreferencesStore>(m_dir.filePath(QStringLiteral("config/preferences.json")));
        m_store = std::make_unique<VellumixFileStore>(*m_preferences, m_cloud);
    }

    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // The ASSERT leaves only this helper, not the calling test; the failure is recorded and the
    // test goes on. An existing file is truncated, and the bytes are on disk once the QFile closes
    // at the end of the scope.
    void write(const QString &folderPath, const QString &relative, const QByteArray &bytes)
    {
        const QString path = folderPath + u'/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Moves the modification time forward from its present value and leaves the bytes alone, so
    // two calls with the default add up to two hours. ReadWrite matters: WriteOnly would empty the
    // file, and setFileTime needs it open.
    void touch(const QString &folderPath, const QString &relative, int secondsLater = 3600)
    {
        QFile file(folderPath + u'/' + relative);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QDateTime modified = QFileInfo(file).lastModified();
        ASSERT_TRUE(file.setFileTime(modified.addSecs(secondsLater), QFileDevice::FileModificationTime));
    }

    static QByteArray read(const QString &folderPath, const QString &relative)
    {
        QFile file(folderPath + u'/' + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Blocks until the run ends and rethrows its failure. The four counters read: local files
    // found, uploaded, downloaded, cloud entries listed at the start of the run. Two local files
    // and one cloud copy, all sent up, give {2, 2, 0, 1}.
    VellumixSyncResult sync(const QList<VellumixSyncRoot> &roots) { return await(m_store->synchronizeDirectories(roots)); }

    // The pointer leads into the store's own list, so look the entry up again after a run or a
    // restart. It is null when the path has no entry; cases that dereference it directly rely on
    // the entry being there.
    const VellumixFile *entry(const QString &relativePath) const
    {
        for (const auto &file : m_store->files())
            if (file.relativePath == relativePath)
                return &file;
        return nullptr;
    }

    // Keeps the order of the index, so comparing the result checks the order as well as the
    // content.
    QStringList indexPaths() const
    {
        QStringList paths;
        for (const auto &file : m_store->files())
            paths.append(file.relativePath);
        return paths;
    }

    // The end state of a scenario that converged: the folder holds exactly the cloud files below `prefix`,
    // byte for byte, and nothing else (no temporary, no stray file).
    void expectInStep(const QString &folderPath, const QString &prefix = {})
    {
        EXPECT_EQ(folderSnapshot(folderPath), m_cloud.tree(prefix));
    }

    // Covers the calls since the last clearCalls(), in the order the cloud received them. An
    // upload that fails is listed too.
    QStringList uploadedPaths() const
    {
        QStringList paths;
        for (const auto &upload : m_cloud.uploads())
            paths.append(upload.relativePath);
        return paths;
    }

    // Declared first and therefore destroyed last: the folder is still there while the store and
    // the preferences go away.
    QTemporaryDir m_dir;
    FakeCloud m_cloud;
    std::unique_ptr<PreferencesStore> m_preferences;
    // Declared last so that it is destroyed before the preferences and the cloud it was built
    // over.
    std::unique_ptr<VellumixFileStore> m_store;
};

// With no index yet, a local file wins over a cloud file at the same path and takes over its id,
// while a path unknown to the cloud goes up without an id.
TEST_F(ReconciliationTest, FirstRunUploadsEveryFileReplacingCloudCopiesById)
{
    const QString docs = folder("docs");
    write(docs, "a.txt", "local a");
    write(docs, "sub/b.txt", "local b");
    const QString cloudA = m_cloud.add("Docs/a.txt", "cloud a");

    // The slashes around the prefix are dropped: the paths below start with "Docs/", and the later
    // run with plain "Docs" finds the same index.
    const auto result = sync({{docs, "/Docs/"}});
    // The last counter is 1, not 2, because the listing was taken before sub/b.txt went up.
    EXPECT_EQ(result, (VellumixSyncResult{2, 2, 0, 1}));

    ASSERT_EQ(m_cloud.uploads().size(), 2);
    EXPECT_EQ(m_cloud.uploads()[0].relativePath, QStringLiteral("Docs/a.txt"));
    EXPECT_EQ(m_cloud.uploads()[0].cloudFileId, cloudA) << "the cloud copy is replaced, not duplicated";
    EXPECT_EQ(m_cloud.uploads()[0].mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(m_cloud.uploads()[1].relativePath, QStringLiteral("Docs/sub/b.txt"));
    EXPECT_FALSE(m_cloud.uploads()[1].cloudFileId);
    EXPECT_TRUE(m_cloud.downloads().isEmpty());
    ASSERT_EQ(m_cloud.files().size(), 2);
    EXPECT_EQ(m_cloud.byPath("Docs/a.txt")->bytes, QByteArray("local a"));

    EXPECT_EQ(indexPaths(), QStringList({"Docs/a.txt", "Docs/sub/b.txt"}));
    EXPECT_EQ(entry("Docs/a.txt")->cloudFileId, cloudA);
    EXPECT_EQ(entry("Docs/a.txt")->cloudSizeBytes, 7);
    EXPECT_EQ(m_store->localHashState().value("Docs/sub/b.txt"), sha1("local b"));
    EXPECT_EQ(m_store->localState().value("Docs/a.txt"), entry("Docs/a.txt")->changeKey());

    // Saved: a restarted store sees the same index and uploads nothing.
    restart();
    m_cloud.clearCalls();
    // Both files are in the listing now, so the last counter rises to 2 while nothing moves.
    EXPECT_EQ(sync({{docs, "Docs"}}), (VellumixSyncResult{2, 0, 0, 2}));
    EXPECT_TRUE(m_cloud.uploads().isEmpty());
    EXPECT_TRUE(m_cloud.downloads().isEmpty());
    expectInStep(docs, "Docs");
}

// The change key is made of size and modification time. A touch alters it although the bytes are
// the same, so the run has to compare hashes before it may decide against an upload, and then must
// store the new key or it would hash the file again next time.
TEST_F(ReconciliationTest, TouchingWithoutChangeUploadsNothingAndStoresTheNewKey)
{
    const QString docs = folder("docs");
    write(docs, "a.txt", "same");
    sync({{docs, ""}});
    // Copied out as a string because restart() destroys the store it came from.
    const QString oldKey = *m_store->localState().value("a.txt");

    touch(docs, "a.txt");
    restart();
    m_cloud.clearCalls();
    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{1, 0, 0, 1}));
    EXPECT_TRUE(m_cloud.uploads().isEmpty());
    EXPECT_NE(m_store->localState().value("a.txt"), oldKey);
    EXPECT_EQ(m_store->localState().value("a.txt"), entry("a.txt")->changeKey());
    EXPECT_EQ(m_store->localHashState().value("a.txt"), sha1("same"));
    const auto touchedKey = m_store->localState().value("a.txt");
    restart();
    // Loads without a run, so the key seen next can only come from the saved file and not from a
    // fresh walk.
    await(m_store->load());
    EXPECT_EQ(m_store->localState().value("a.txt"), touchedKey) << "the new key was saved";

    // A real edit is uploaded under the known id.
    write(docs, "a.txt", "edited");
    // The new text has 6 bytes instead of 4, so the key differs even though the write also set the
    // time back to before the touched one.
    m_cloud.clearCalls();
    EXPECT_EQ(sync({{docs, ""}}).uploaded, 1);
    EXPECT_EQ(m_cloud.uploads()[0].cloudFileId, entry("a.txt")->cloudFileId);
    EXPECT_EQ(m_store->localHashState().value("a.txt"), sha1("edited"));
    expectInStep(docs);
}

// Two rules in one case: a run without changes leaves the preferences file alone, and index text
// that cannot be parsed does not stay behind.
TEST_F(ReconciliationTest, ARunThatChangesNothingWritesNothingAndADamagedIndexIsReplaced)
{
    const QString docs = folder("docs");
    write(docs, "a.txt", "eins");
    write(docs, "sub/b.txt", "zwei");
    m_cloud.add(QStringLiteral("c.txt"), "drei");
    sync({{docs, ""}});
    const QString preferencesPath = m_dir.filePath(QStringLiteral("config/preferences.json"));
    // Taken after a run that uploaded two files and downloaded one, so entries of both kinds must
    // survive the next run byte for byte.
    const QByteArray saved = readFile(preferencesPath);

    // After a restart, as every command of the command line is, which starts reading the index early.
    restart();
    m_store->prepareIndex();
    // Attached after restart(), since that call replaces the preferences object whose signal is
    // counted.
    QSignalSpy writes(m_preferences.get(), &PreferencesStore::writeFinished);
    // Three local files this time, because c.txt arrived in the first run.
    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{3, 0, 0, 3}));
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(readFile(preferencesPath), saved);

    // A stored text that does not decode is written again by the next run, whole.
    await(m_preferences->writeText(FileIndex::localHashStateKey, QStringLiteral("{\"a.txt\":")));
    // A new store has to read the damaged text; the running one still holds good hashes in memory.
    restart();
    sync({{docs, ""}});
    restart();
    // A bare load shows what the repairing run saved. Keys and entries for all three files are
    // intact; only the hashes start empty.
    await(m_store->load());
    EXPECT_EQ(m_store->localState().size(), 3);
    EXPECT_EQ(m_store->files().size(), 3);
    EXPECT_EQ(m_preferences->readText(FileIndex::localHashStateKey), QStringLiteral("{}"))
        << "the hashes went with the damaged text; the unchanged files are not hashed again for it";
}

// Without hashes the stored change key alone decides. A file whose key still matches is neither
// hashed nor sent, and only one with a new key gets a hash again.
TEST_F(ReconciliationTest, LostHashesStillTrustUnchangedKeys)
{
    const QString docs = folder("docs");
    write(docs, "keep.txt", "keep");
    write(docs, "edit.txt", "edit");
    sync({{docs, ""}});

    await(m_preferences->writeText(FileIndex::localHashStateKey, QStringLiteral("{damaged")));
    restart();
    // Seven bytes instead of four, so the key changes whatever the clock's resolution.
    write(docs, "edit.txt", "edited!");
    m_cloud.clearCalls();
    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{2, 1, 0, 2}));
    EXPECT_EQ(uploadedPaths(), QStringList({"edit.txt"}));
    EXPECT_FALSE(m_store->localHashState().contains("keep.txt")) << "an unchanged file is not hashed";
    EXPECT_EQ(m_store->localHashState().value("edit.txt"), sha1("edited!"));
    expectInStep(docs);
}

// A rename is not recognised as one. The new name is a local file without history and goes up as a
// new cloud file; the old name is a cloud file without a local copy and comes down again.
TEST_F(ReconciliationTest, RenamingLeavesBothNamesLocallyAndInTheCloud)
{
    const QString docs = folder("docs");
    write(docs, "old.txt", "content");
    sync({{docs, "D"}});
    ASSERT_TRUE(QFile::rename(docs + "/old.txt", docs + "/new.txt"));

    m_cloud.clearCalls();
    // Counted at the start: one local file (new.txt) and one cloud file (D/old.txt). Each then
    // crosses to the other side once.
    EXPECT_EQ(sync({{docs, "D"}}), (VellumixSyncResult{1, 1, 1, 1}));
    EXPECT_EQ(uploadedPaths(), QStringList({"D/new.txt"}));
    EXPECT_FALSE(m_cloud.uploads()[0].cloudFileId);
    ASSERT_EQ(m_cloud.downloads().size(), 1);
    EXPECT_EQ(entry("D/old.txt")->localPath, QDir::toNativeSeparators(docs + "/old.txt"));
    EXPECT_EQ(read(docs, "old.txt"), QByteArray("content"));
    EXPECT_EQ(m_cloud.files().size(), 2);
    EXPECT_EQ(indexPaths(), QStringList({"D/new.txt", "D/old.txt"}));
    EXPECT_EQ(m_store->localHashState().value("D/old.txt"), sha1("content"));
    expectInStep(docs, "D");
}

// The index ties a local path to a cloud id, so a.txt still counts as present in the cloud after
// its copy moved. The new cloud path has no local file and is fetched, which leaves two entries
// sharing one id.
TEST_F(ReconciliationTest, CloudFileMovedElsewhereIsFollowedByIdAndDownloadedAgain)
{
    const QString docs = folder("docs");
    write(docs, "a.txt", "aaa");
    sync({{docs, "D"}});
    // Dereferenced into a copy, because the next run rebuilds the entry it belongs to.
    const QString id = *entry("D/a.txt")->cloudFileId;
    m_cloud.byId(id)->relativePath = QStringLiteral("D/moved/a.txt");

    m_cloud.clearCalls();
    EXPECT_EQ(sync({{docs, "D"}}), (VellumixSyncResult{1, 0, 1, 1}));
    EXPECT_TRUE(m_cloud.uploads().isEmpty());
    EXPECT_EQ(entry("D/a.txt")->cloudFileId, id);
    EXPECT_EQ(read(docs, "moved/a.txt"), QByteArray("aaa"));
    EXPECT_EQ(entry("D/moved/a.txt")->cloudFileId, id);
}

// A missing local file is never taken as a wish to delete the cloud copy; it is restored and
// indexed as if it had been there all along.
TEST_F(ReconciliationTest, DeletedLocalFileComesBack)
{
    const QString docs = folder("docs");
    write(docs, "a.txt", "aaa");
    sync({{docs, ""}});
    ASSERT_TRUE(QFile::remove(docs + "/a.txt"));

    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{0, 0, 1, 1}));
    EXPECT_EQ(read(docs, "a.txt"), QByteArray("aaa"));
    const VellumixFile *file = entry("a.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->id, VellumixFile::stableId("a.txt"));
    EXPECT_EQ(file->localPath, QDir::toNativeSeparators(docs + "/a.txt"));
    EXPECT_EQ(file->sizeBytes, 3);
    EXPECT_EQ(file->mimeType, QStringLiteral("text/plain"));
    // The key must describe the file as it now lies on disk. Otherwise the next run would see a
    // change and look at the restored file again.
    EXPECT_EQ(m_store->localState().value("a.txt"), file->changeKey());
    expectInStep(docs);
}

// A cloud copy that vanished (a service that forgot it, or a deletion elsewhere) while the local file stayed
// unchanged: the file is not sent again on its own, but every run names it, until the user asks for it or
// changes it.
TEST_F(ReconciliationTest, AFileGoneFromTheCloudIsNamedAndSentAgainOnlyWhenAsked)
{
    const QString docs = folder("docs");
    write(docs, "a.txt", "aaa");
    write(docs, "sub/b.txt", "bbb");
    write(docs, "c.txt", "ccc");
    sync({{docs, ""}});
    // Takes a.txt and sub/b.txt out of the cloud and keeps c.txt, so one vanished file is
    // unchanged locally and the other is about to be edited.
    m_cloud.files().removeIf([](const FakeCloud::File &file) { return file.relativePath != "c.txt"; });
    write(docs, "sub/b.txt", "bbb, changed");
    touch(docs, "sub/b.txt");
    m_cloud.clearCalls();

    EXPECT_EQ(sync({{docs, ""}}).uploaded, 1);
    EXPECT_EQ(uploadedPaths(), QStringList{"sub/b.txt"}) << "a changed file goes up as it always does";
    // Only a.txt is named. sub/b.txt is gone from the cloud too, but its edit sent it up in this
    // run.
    EXPECT_EQ(m_store->lastRunMissingInCloud(), QStringList{"a.txt"});
    EXPECT_EQ(m_store->lastRunNotice(), QStringLiteral("Die Datei „a.txt“ fehlt in der Cloud."));
    const QList<VellumixFileEvent> &events = m_store->lastRunEvents();
    EXPECT_TRUE(std::any_of(events.cbegin(), events.cend(), [](const VellumixFileEvent &event) {
        return event.kind == VellumixFileEvent::Kind::Skipped && event.path == "a.txt";
    }));
    EXPECT_EQ(read(docs, "a.txt"), QByteArray("aaa"));

    // After a restart too, until asked.
    restart();
    m_cloud.clearCalls();
    sync({{docs, ""}});
    EXPECT_TRUE(m_cloud.uploads().isEmpty());
    EXPECT_EQ(m_store->lastRunMissingInCloud(), QStringList{"a.txt"});

    // The request holds for a single run. The last part of this case deliberately starts another
    // run without setting it again.
    m_store->setRestoresMissingInNextRun(true);
    EXPECT_EQ(sync({{docs, ""}}).uploaded, 1);
    EXPECT_EQ(uploadedPaths(), QStringList{"a.txt"});
    EXPECT_TRUE(m_store->lastRunMissingInCloud().isEmpty());
    EXPECT_FALSE(m_store->lastRunNotice());
    expectInStep(docs);
    m_cloud.clearCalls();
    sync({{docs, ""}});
    EXPECT_TRUE(m_cloud.uploads().isEmpty()) << "asked for once, not for every run";
}

// The local walk does not count hidden names, .tmp names and empty files. Their cloud files
// therefore look absent each time and are fetched again, while none of them is ever uploaded.
TEST_F(ReconciliationTest, SkippedNamesAreDownloadedOnEveryRun)
{
    const QString docs = folder("docs");
    m_cloud.add(".hidden", "h");
    m_cloud.add("x.tmp", "t");
    m_cloud.add("empty.txt", "");
    m_cloud.add("full.txt", "full");
    write(docs, "full.txt", ""); // an empty local file never counts as present

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        m_cloud.clearCalls();
        // In run 0 nothing counts as local and all four files come down. After that full.txt has
        // content and counts as present, leaving 1 local file and 3 downloads.
        EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{run == 0 ? 0 : 1, 0, run == 0 ? 4 : 3, 4}));
    }
    EXPECT_EQ(read(docs, ".hidden"), QByteArray("h"));
    EXPECT_EQ(read(docs, "full.txt"), QByteArray("full"));
    EXPECT_TRUE(QFileInfo::exists(docs + "/empty.txt"));
    expectInStep(docs);
}

// Duplicate paths in a listing are worked through in listing order, so the later one stays on disk
// even though it is older here.
TEST_F(ReconciliationTest, TwoListingEntriesWithOnePathAreBothDownloadedInOrder)
{
    const QString docs = folder("docs");
    m_cloud.add("d.txt", "first", QDateTime::fromSecsSinceEpoch(2000, Qt::UTC));
    const QString second = m_cloud.add("d.txt", "second", QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
    // The first field is the id, left empty here. The entry is dropped before counting, which is
    // why the listing below counts 2 and not 3.
    m_cloud.files().append(FakeCloud::File{"", "nameless.txt", "x", {}, {}, {}});

    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{0, 0, 2, 2}));
    EXPECT_EQ(read(docs, "d.txt"), QByteArray("second"));
    EXPECT_EQ(entry("d.txt")->cloudFileId, second);
    EXPECT_FALSE(QFileInfo::exists(docs + "/nameless.txt")) << "entries without id are dropped";

    // Next run: the local file is matched to the path's preferred (newer) cloud file, not uploaded.
    m_cloud.clearCalls();
    // The file is matched by path, not by content: the disk still holds "second", while the entry
    // now points to the first cloud file, whose time of 2000 seconds beats 1000.
    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{1, 0, 0, 2}));
    EXPECT_EQ(entry("d.txt")->cloudFileId, m_cloud.files()[0].id);
}

// A cloud file whose path equals a prefix has no rest below it, so it lands in that root under its
// own name. A file below two nested prefixes goes to both roots.
TEST_F(ReconciliationTest, CloudPathEqualToAPrefixAndNestedPrefixes)
{
    const QString a = folder("a");
    const QString ab = folder("ab");
    m_cloud.add("A", "the prefix itself");
    m_cloud.add("A/B/y.txt", "nested");
    m_cloud.add("C/z.txt", "elsewhere");

    // Three downloads: A into the first root, A/B/y.txt into both roots. C/z.txt lies under
    // neither prefix, but is still one of the three listed.
    EXPECT_EQ(sync({{a, "A"}, {ab, "A/B"}}), (VellumixSyncResult{0, 0, 3, 3}));
    EXPECT_EQ(read(a, "A"), QByteArray("the prefix itself"));
    EXPECT_EQ(read(a, "B/y.txt"), QByteArray("nested"));
    EXPECT_EQ(read(ab, "y.txt"), QByteArray("nested"));
    EXPECT_FALSE(QFileInfo::exists(a + "/C"));
    EXPECT_EQ(indexPaths(), QStringList({"A", "A/B/y.txt"}));
    // The index holds one entry per cloud path, so the two local copies of y.txt cannot both be
    // recorded.
    EXPECT_EQ(entry("A/B/y.txt")->localPath, QDir::toNativeSeparators(ab + "/y.txt")) << "the later root wins the entry";
}

// Dropping a root clears its entries, keys and hashes but deletes no file in the cloud. A root
// with an empty prefix then receives whatever no other root covers.
TEST_F(ReconciliationTest, RemovedFolderIsForgottenOrTakenOverByTheEmptyPrefixRoot)
{
    const QString docs = folder("docs");
    const QString other = folder("other");
    write(docs, "a.txt", "aaa");
    write(other, "o.txt", "ooo");
    sync({{docs, "Docs"}, {other, "Other"}});

    m_cloud.clearCalls();
    // The last counter covers the whole listing, Docs/a.txt included, though no root asks for it
    // any more.
    EXPECT_EQ(sync({{other, "Other"}}), (VellumixSyncResult{1, 0, 0, 2}));
    EXPECT_EQ(indexPaths(), QStringList({"Other/o.txt"}));
    EXPECT_FALSE(m_store->localState().contains("Docs/a.txt"));
    EXPECT_FALSE(m_store->localHashState().contains("Docs/a.txt"));

    const QString all = folder("all");
    // Only Docs/a.txt is fetched into the new folder. Other/o.txt also lies under the empty
    // prefix, but it belongs to the other root, where it is already present.
    EXPECT_EQ(sync({{all, ""}, {other, "Other"}}), (VellumixSyncResult{1, 0, 1, 2}));
    EXPECT_EQ(read(all, "Docs/a.txt"), QByteArray("aaa"));
    EXPECT_EQ(indexPaths(), QStringList({"Docs/a.txt", "Other/o.txt"}));
}

// A failed upload ends the run with the cloud's own message, but the files finished before it are
// saved and not sent twice.
TEST_F(ReconciliationTest, FailureHalfWaySavesWhatWasDoneAndTheNextRunCompletes)
{
    const QString docs = folder("docs");
    write(docs, "1.txt", "one");
    write(docs, "2.txt", "two");
    write(docs, "3.txt", "three");
    m_cloud.failUpload(2, QStringLiteral("Cloud-Upload fehlgeschlagen (403)."));
    // One at a time, so that no later upload has started yet (several in flight: ParallelTransfers).
    await(m_store->setTransferLimit(1));

    try {
        sync({{docs, ""}});
        FAIL() << "the run should fail";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Cloud-Upload fehlgeschlagen (403).");
    }
    // 2.txt is in the list because the cloud records an upload before failing it; 3.txt was never
    // started.
    EXPECT_EQ(uploadedPaths(), QStringList({"1.txt", "2.txt"}));
    EXPECT_FALSE(m_store->isRunning());

    // As after a restart: the file holds what the failed run finished.
    restart();
    m_cloud.clearCalls();
    // All three files are local, but the listing holds only 1.txt, whose index entry survived. The
    // other two go up.
    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{3, 2, 0, 1}));
    EXPECT_EQ(uploadedPaths(), QStringList({"2.txt", "3.txt"}));
    expectInStep(docs);
}

// A local file without an index entry replaces the cloud copy at its path, as the first case of
// this suite shows. A download that finished before the run failed must therefore be on record, or
// the next run would push the old bytes over a newer version.
TEST_F(ReconciliationTest, ADownloadOfAFailedRunIsNeverSentBackOverANewerCloudVersion)
{
    const QString docs = folder("docs");
    m_cloud.add(QStringLiteral("a.txt"), "version 1");
    m_cloud.add(QStringLiteral("b.txt"), "bee");
    m_cloud.failDownload(2, QStringLiteral("Verbindung unterbrochen"));
    await(m_store->setTransferLimit(1));
    EXPECT_THROW(sync({{docs, ""}}), std::runtime_error);
    // Fatal on purpose: the rest only means something if a.txt really arrived before the second
    // download failed.
    ASSERT_EQ(read(docs, "a.txt"), QByteArray("version 1"));

    // Another device replaces it meanwhile; the local copy is the old one, unchanged since it arrived.
    m_cloud.byPath(QStringLiteral("a.txt"))->bytes = "version 2 from elsewhere";
    restart();
    m_cloud.clearCalls();
    sync({{docs, ""}});
    EXPECT_EQ(uploadedPaths(), QStringList()) << "the downloaded copy is not a new local file";
}

// Checks the same rule when not even the failure handling ran. The run has to read the journal
// before it compares anything, or a.txt would pass for a new local file and overwrite the cloud's
// version 2.
TEST_F(ReconciliationTest, AJournalLeftByAKilledRunIsTakenOverBeforeAnythingIsDecided)
{
    // What a run killed right after a download leaves: the file in place and its line in the journal, the
    // index without it.
    const QString docs = folder("docs");
    write(docs, "a.txt", "version 1");
    m_cloud.add(QStringLiteral("a.txt"), "version 2 from elsewhere");
    // Size and time are read from the file as it lies on disk, so the key in the record matches
    // what the run's walk will find.
    const QFileInfo placed(docs + QStringLiteral("/a.txt"));
    RunJournal::Record record;
    record.entry.id = VellumixFile::stableId(QStringLiteral("a.txt"));
    record.entry.name = QStringLiteral("a.txt");
    record.entry.relativePath = QStringLiteral("a.txt");
    record.entry.localPath = placed.absoluteFilePath();
    record.entry.sizeBytes = placed.size();
    record.entry.modifiedAt = placed.lastModified();
    // Ties the local file to the cloud file it came from, as the download would have done.
    record.entry.cloudFileId = m_cloud.files().front().id;
    record.changeKey = VellumixFile::changeKey(placed.size(), placed.lastModified());
    record.hash = sha1("version 1");
    // The journal lies beside the preferences file, under a name the store itself defines.
    const QString journal = m_dir.filePath(QStringLiteral("config/") + VellumixFileStore::journalName);
    QDir().mkpath(QFileInfo(journal).absolutePath());
    RunJournal(journal).append(record);
    // A line cut off by the kill is left out.
    QFile tail(journal);
    ASSERT_TRUE(tail.open(QIODevice::Append));
    tail.write("{\"entry\":{\"relativePath\":\"b.t");
    tail.close();

    // The store was built before the journal was written, so taking it over falls to this run.
    sync({{docs, ""}});
    EXPECT_EQ(uploadedPaths(), QStringList());
    EXPECT_TRUE(entry(QStringLiteral("a.txt")));
    // The journal may go only after its content is in the saved index. If it stayed, its old
    // records could be applied again over newer ones.
    EXPECT_FALSE(QFile::exists(journal)) << "the saved index holds it now";
}

// Listing and local walk overlap, so a failed listing must end a run whose walk is still busy. Two
// hundred files in ten subfolders keep that walk going for a while.
TEST_F(ReconciliationTest, FailedListingEndsTheRunWhileTheWalkIsStillGoing)
{
    const QString docs = folder("docs");
    for (int i = 0; i < 200; ++i)
        write(docs, QStringLiteral("sub%1/%2.txt").arg(i % 10).arg(i), "x");
    m_cloud.failListing(QStringLiteral("HttpException: Verbindung abgelehnt"));
    // The same store is used for every attempt: a failed run must leave it able to start the next
    // one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            sync({{docs, ""}});
            FAIL() << "the run should fail";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "HttpException: Verbindung abgelehnt");
        }
    }
    EXPECT_TRUE(m_cloud.uploads().isEmpty());
    // No text at all is stored under the key, as opposed to an empty index: nothing was finished,
    // so nothing was saved.
    EXPECT_FALSE(m_preferences->readText(FileIndex::filesKey));

    m_cloud.failListing(std::nullopt);
    EXPECT_EQ(sync({{docs, ""}}).uploaded, 200);
    expectInStep(docs);
}

TEST_F(ReconciliationTest, BlankOrMissingRootsFailBeforeAnyCloudCall)
{
    // Turns the outcome into plain text, so an unexpected success shows up as a readable mismatch.
    // Only the sync exception is caught; any other type would end the test.
    const auto failure = [&](const QList<VellumixSyncRoot> &roots) -> QString {
        try {
            sync(roots);
        } catch (const VellumixSyncException &error) {
            // what() carries the prefix "Exception: ", while message() is the bare sentence meant
            // for the user.
            EXPECT_EQ(QString::fromUtf8(error.what()), "Exception: " + error.message());
            return error.message();
        }
        return QStringLiteral("<no failure>");
    };
    EXPECT_EQ(failure({}), QStringLiteral("Es ist kein Sync-Ordner ausgewählt."));
    // Roots with a blank folder are ignored whatever their prefix, so a list of nothing else
    // counts as empty.
    EXPECT_EQ(failure({{"   ", "A"}, {"\t", ""}}), QStringLiteral("Es ist kein Sync-Ordner ausgewählt."));
    const QString missing = m_dir.filePath("missing");
    // The blank root is passed over and the existing one accepted; the third is named and stops
    // the run, although a usable root came before it.
    EXPECT_EQ(failure({{"  ", ""}, {folder("ok"), "B"}, {missing, "A"}}),
              QStringLiteral("Der gewählte Vellumix-Ordner existiert nicht: ") + missing);
    // Covers all the attempts above, since the calls were never cleared.
    EXPECT_EQ(m_cloud.listings(), 0);
}

// Cloud paths are input the store does not control. Each one here would write through a link, lose
// part of its path, collide with something local or exceed a system limit. The run has to name and
// skip it, then carry on with the rest, twice with the same outcome.
TEST_F(ReconciliationTest, HostileCloudEntriesAreSkippedAndNamedWhileTheRunGoesOn)
{
    const QString docs = folder("docs");
    const QString outside = folder("outside");
    write(outside, "victim.txt", "outside");
    write(docs, "file.txt", "mine");
    write(docs, "a/b.txt", "mine too");
    write(docs, "folder/inside.txt", "in a folder");
    folder("docs/inner");
    ASSERT_TRUE(QFile::link(outside + "/victim.txt", docs + "/link.txt"));
    // The target does not exist. Writing through this link would create a file outside the root,
    // which the snapshot of that folder would show.
    ASSERT_TRUE(QFile::link(outside + "/created.txt", docs + "/dangling.txt"));
    ASSERT_TRUE(QFile::link("../outside/relative.txt", docs + "/relative.txt"));
    ASSERT_TRUE(QFile::link(outside, docs + "/out"));
    // This link stays inside the root and is refused as well: any link on the way is enough,
    // wherever it leads.
    ASSERT_TRUE(QFile::link(docs + "/inner", docs + "/alias"));
    sync({{docs, ""}}); // the local files reach the cloud first
    // Both snapshots are taken after the first run, so later differences come only from the cloud
    // entries added below.
    const auto localBefore = folderSnapshot(docs);
    const auto outsideBefore = folderSnapshot(outside);

    struct Case {
        QString cloudPath;
        QString reason; // the end of the sentence that names it
    };
    const QString notKept = QStringLiteral("ihr Pfad leere Namen, „.“ oder „..“ enthält.");
    // 300 characters are more than the 255 bytes that common Linux file systems allow for one
    // name.
    const QString longName(300, u'n');
    // Twenty parts of 250 characters plus a slash, then x.txt: 20 * 251 + 5 = 5025. Each part fits
    // as a name, but the whole exceeds Linux's path limit of 4096 bytes.
    QString longPath;
    for (int i = 0; i < 20; ++i)
        longPath += QString(250, QChar(u'a' + i)) + u'/';
    longPath += u"x.txt";
    const QList<Case> cases = {
        {"link.txt", "an ihrer Stelle ein Link liegt."},
        {"dangling.txt", "an ihrer Stelle ein Link liegt."},
        {"relative.txt", "an ihrer Stelle ein Link liegt."},
        {"out/victim.txt", "ein Ordner auf ihrem Weg ein Link ist."},
        {"out/new.txt", "ein Ordner auf ihrem Weg ein Link ist."},
        {"alias/ok.txt", "ein Ordner auf ihrem Weg ein Link ist."},
        // Paths that would lose a part: at any place they would scan back to another cloud path.
        {"../file.txt", notKept},
        {"/file.txt", notKept},
        {"a//b.txt", notKept},
        {"./new.txt", notKept},
        {"folder", "an ihrer Stelle ein lokaler Ordner liegt."},
        {"file.txt/inner.txt", "auf ihrem Weg eine lokale Datei statt eines Ordners liegt."},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral(".txt"), "ihr Name auf diesem System nicht erlaubt ist."},
        {longName + ".txt", "ein Name in ihrem Pfad für dieses System zu lang ist."},
        {longPath, "ihr Pfad für dieses System zu lang ist."},
    };
    for (const Case &c : cases)
        m_cloud.add(c.cloudPath, "cloud bytes of " + c.cloudPath.left(20).toUtf8());
    m_cloud.add("good.txt", "fine");
    m_cloud.add("evil:/file.txt", "a colon is part of a name here"); // on Linux; Windows refuses the name

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        m_cloud.clearCalls();
        const VellumixSyncResult result = sync({{docs, ""}});
        EXPECT_EQ(result.uploaded, 0) << "no local file was replaced, so none goes up again";
        // good.txt and the name with the colon come down in run 0 and are found in place in run 1.
        EXPECT_EQ(result.downloaded, run == 0 ? 2 : 0);
        EXPECT_EQ(read(docs, "good.txt"), QByteArray("fine")) << "the run goes on past the bad entries";
        EXPECT_EQ(read(docs, "evil:/file.txt"), QByteArray("a colon is part of a name here"));

        auto localNow = folderSnapshot(docs);
        // Taking the two accepted files out leaves a map that must equal the earlier snapshot
        // exactly, so no folder content, temporary or partial file may have been added.
        localNow.remove("good.txt");
        localNow.remove("evil:/file.txt");
        EXPECT_EQ(localNow, localBefore);
        EXPECT_EQ(folderSnapshot(outside), outsideBefore);

        QStringList expected;
        for (const Case &c : cases) {
            QString shown = c.cloudPath;
            // The NUL character appears in messages as U+FFFD, so the expected sentence has to be
            // changed the same way.
            shown.replace(QChar(0), QChar(0xFFFD));
            expected.append(QStringLiteral("Die Cloud-Datei „%1“ wurde übersprungen, weil %2").arg(shown, c.reason));
        }
        // A copy, because it is sorted for the comparison; the notice further down needs the
        // original order of the run.
        QStringList skipped = m_store->lastRunSkipped();
        std::sort(expected.begin(), expected.end());
        std::sort(skipped.begin(), skipped.end());
        EXPECT_EQ(skipped.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
        // The message names the first ten in the order met and counts the rest.
        const QString notice = m_store->lastRunNotice().value_or(QString());
        // With 15 cases the text starts with "15", quotes the first ten sentences and ends with "5
        // weitere".
        EXPECT_EQ(notice,
                  QStringLiteral("%1 Cloud-Dateien wurden übersprungen. %2 … und %3 weitere.")
                      .arg(cases.size())
                      .arg(m_store->lastRunSkipped().mid(0, 10).join(u' '))
                      .arg(cases.size() - 10));
        EXPECT_TRUE(m_preferences->readText(FileIndex::filesKey)) << "the run saved as usual";
    }
}

// A colon is part of a name on Linux: such cloud files come down whole, at their own paths, and the next run
// finds them there and sends nothing back.
TEST_F(ReconciliationTest, NamesWithAColonAreFetchedWholeAndNothingGoesBack)
{
    const QString docs = folder("docs");
    const QString archive = folder("archive");
    m_cloud.add("Notizen/Termin 10:30.txt", "notiz");
    m_cloud.add("Termin 10:30.txt", "termin");
    m_cloud.add("Archiv/C:/x.txt", "kein Laufwerk");

    // Archiv/C:/x.txt also lies under the empty prefix, but goes only to the root that names its
    // prefix. The snapshot of docs below therefore has two files, not three.
    EXPECT_EQ(sync({{docs, ""}, {archive, "Archiv"}}), (VellumixSyncResult{0, 0, 3, 3}));
    EXPECT_EQ(folderSnapshot(docs), (QMap<QString, QByteArray>{{"Notizen/Termin 10:30.txt", "notiz"},
                                                               {"Termin 10:30.txt", "termin"}}));
    EXPECT_EQ(folderSnapshot(archive), (QMap<QString, QByteArray>{{"C:/x.txt", "kein Laufwerk"}}));
    EXPECT_FALSE(m_store->lastRunNotice());

    m_cloud.clearCalls();
    // Each file is counted once as local and once in the listing, so the colon changed neither the
    // name on disk nor the cloud path derived from it.
    EXPECT_EQ(sync({{docs, ""}, {archive, "Archiv"}}), (VellumixSyncResult{3, 0, 0, 3}));
    EXPECT_EQ(uploadedPaths(), QStringList());
    EXPECT_FALSE(m_store->lastRunNotice());
}

// A local name that is not UTF-8, and two local files that would share one cloud path, are named on every
// run and never sent; the run goes on and the files stay as they are, locally and in the cloud.
TEST_F(ReconciliationTest, LocalNamesWithoutACloudPathOfTheirOwnAreNamedAndNeverSent)
{
    const QString docs = folder("docs");
    write(docs, "ok.txt", "fine");
    write(docs, "x/y.txt", "the folder's");
    write(docs, "x\\y.txt", "the backslash's");
    // Built from raw bytes, because a lone 0xE9 is not valid UTF-8 and cannot be written through a
    // QString name. The dot after it ends the hex escape.
    const QByteArray latin1 = QFile::encodeName(docs) + "/caf\xE9.txt";
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The leading colons reach the system call; without them the fixture's own write() would be
    // found.
    ASSERT_EQ(::write(fd, "latin-1", 7), 7);
    ::close(fd);
    m_cloud.add("x/y.txt", "the cloud's");
    const QString native = QDir::toNativeSeparators(docs + u'/');
    // The unreadable byte appears in the message as the four characters \xE9. The other two files
    // collide because a backslash in a local name becomes a slash in the cloud path.
    QStringList expected = {
        QStringLiteral("Die lokale Datei „%1caf\\xE9.txt“ wurde übersprungen, weil ihr Name kein gültiges UTF-8 ist.").arg(native),
        QStringLiteral("Die lokale Datei „%1x/y.txt“ wurde übersprungen, weil eine andere lokale Datei denselben "
                       "Cloud-Pfad „x/y.txt“ ergibt.").arg(native),
        QStringLiteral("Die lokale Datei „%1x\\y.txt“ wurde übersprungen, weil eine andere lokale Datei denselben "
                       "Cloud-Pfad „x/y.txt“ ergibt.").arg(native),
    };
    std::sort(expected.begin(), expected.end());

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        m_cloud.clearCalls();
        // Only ok.txt counts as local. Run 0 lists x/y.txt alone and uploads ok.txt; run 1 lists
        // both and moves nothing.
        EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{1, run == 0 ? 1 : 0, 0, run == 0 ? 1 : 2}));
        EXPECT_EQ(uploadedPaths(), run == 0 ? QStringList({"ok.txt"}) : QStringList());
        QStringList skipped = m_store->lastRunSkipped();
        std::sort(skipped.begin(), skipped.end());
        EXPECT_EQ(skipped, expected);
        const QString notice = m_store->lastRunNotice().value_or(QString());
        EXPECT_TRUE(notice.startsWith(QStringLiteral("3 lokale Einträge wurden übersprungen. "))) << notice.toStdString();
        // Three skipped entries stay below the ten the notice quotes, so each sentence must appear
        // in full, once.
        for (const QString &sentence : expected)
            EXPECT_EQ(notice.count(sentence), 1) << sentence.toStdString();
        EXPECT_EQ(read(docs, "x/y.txt"), QByteArray("the folder's"));
        EXPECT_EQ(read(docs, "x\\y.txt"), QByteArray("the backslash's"));
        EXPECT_EQ(m_cloud.byPath("x/y.txt")->bytes, QByteArray("the cloud's"));
        EXPECT_FALSE(entry(QStringLiteral("caf\uFFFD.txt")));
    }
}

// Fifty thousand skipped entries make a message of ten names and a count, at no noticeable cost to the run.
TEST_F(ReconciliationTest, ARunThatSkipsFiftyThousandEntriesStaysQuickAndItsMessageShort)
{
    const QString docs = folder("docs");
    for (int i = 0; i < 50000; ++i)
        m_cloud.add(QStringLiteral("leer//%1.txt").arg(i), "x");
    QElapsedTimer timer;
    timer.start();
    // Every path has an empty part and is skipped, yet each entry still counts as listed.
    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{0, 0, 0, 50000}));
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_EQ(m_store->lastRunSkipped().size(), 50000);
    const QString notice = m_store->lastRunNotice().value_or(QString());
    EXPECT_TRUE(notice.startsWith(QStringLiteral("50.000 Cloud-Dateien wurden übersprungen. Die Cloud-Datei „leer//0.txt“")))
        << notice.left(200).toStdString();
    EXPECT_TRUE(notice.endsWith(QStringLiteral(" … und 49.990 weitere."))) << notice.right(200).toStdString();
    // The opening words say "Cloud-Dateien" without "Die" before them, so the search text matches
    // only the quoted sentences.
    EXPECT_EQ(notice.count(QStringLiteral("Die Cloud-Datei")), 10);
}

// The absence of a.txt was noted at the start of the run and no longer holds when the bytes
// arrive. The destination has to be checked again at that point, and a file that appeared there
// stays.
TEST_F(ReconciliationTest, AFileTheUserCreatesDuringItsRestoreIsKept)
{
    const QString docs = folder("docs");
    write(docs, "a.txt", "old");
    sync({{docs, ""}});
    ASSERT_TRUE(QFile::remove(docs + "/a.txt"));

    // The cloud calls this while the download is under way, so the user's file exists before the
    // fetched one could be put in place.
    m_cloud.duringDownload = [&](const QString &) { write(docs, "a.txt", "new by the user"); };
    // Nothing counts as downloaded, because the fetched bytes were discarded.
    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{0, 0, 0, 1}));
    EXPECT_EQ(read(docs, "a.txt"), QByteArray("new by the user"));
    EXPECT_EQ(QDir(docs).entryList(QDir::Files | QDir::Hidden), QStringList({"a.txt"})) << "no temporary file left";
    EXPECT_FALSE(m_store->lastRunNotice());

    // The next run finds the user's file and sends it up: local content wins.
    m_cloud.duringDownload = nullptr;
    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{1, 1, 0, 1}));
    EXPECT_EQ(m_cloud.byPath("a.txt")->bytes, QByteArray("new by the user"));
    expectInStep(docs);
}

// The size in the listing is a promise the received bytes must meet. A short file that was kept
// would enter the index and pass for the real one in later runs.
TEST_F(ReconciliationTest, ADownloadShorterThanListedIsNotKept)
{
    const QString docs = folder("docs");
    const QString id = m_cloud.add("big.bin", QByteArray(1000, 'x'));
    // Replaces what the listing says about this file: 5242880 bytes announced, while the cloud
    // still delivers 1000.
    m_cloud.byId(id)->rawEntry =
        boost::json::object{{"id", id.toStdString()}, {"relativePath", "big.bin"}, {"sizeBytes", 5242880}};

    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{0, 0, 0, 1}));
    EXPECT_EQ(QDir(docs).entryList(QDir::Files | QDir::Hidden), QStringList()) << "nothing kept, nothing left over";
    EXPECT_EQ(m_store->lastRunNotice(),
              QStringLiteral("Die Cloud-Datei „big.bin“ wurde nicht übernommen, weil 1000 statt 5242880 Bytes ankamen."));
    EXPECT_FALSE(entry("big.bin"));

    // The listing now states the real 1000 bytes, and the same file is accepted.
    m_cloud.byId(id)->rawEntry.reset();
    EXPECT_EQ(sync({{docs, ""}}), (VellumixSyncResult{0, 0, 1, 1}));
    EXPECT_EQ(read(docs, "big.bin").size(), 1000);
    EXPECT_FALSE(m_store->lastRunNotice());
    expectInStep(docs);
}

// Changed once while it goes up, the file goes again in the same run; changed on every try, the run gives up
// after a few, says so, and the next run sends it.
TEST_F(ReconciliationTest, AFileChangedDuringItsUploadIsSentAgain)
{
    const QString docs = folder("docs");
    write(docs, "a.txt", "first version");
    int changes = 0;
    const auto change = [&](const QString &path) {
        // Raised before use, so each change sets a time 5, 10, 15 seconds ahead and no two changes
        // share a key.
        ++changes;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(" and more");
        // Without the flush the buffered bytes would be written when the file closes, and that
        // write would replace the time set on the next line.
        file.flush();
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5 * changes), QFileDevice::FileModificationTime));
    };
    m_cloud.duringUpload = [&](const QString &path) {
        if (changes == 0)
            change(path);
    };
    // Sent twice but counted once: the counter stands for files, not for attempts.
    EXPECT_EQ(sync({{docs, ""}}).uploaded, 1);
    EXPECT_EQ(m_cloud.byPath("a.txt")->bytes, QByteArray("first version and more")) << "in the same run";
    EXPECT_EQ(m_store->localHashState().value("a.txt"), sha1("first version and more"));
    EXPECT_FALSE(m_store->lastRunNotice());
    EXPECT_EQ(sync({{docs, ""}}).uploaded, 0);

    // Never settling: a few tries, then a note, and the cloud holds one of the versions sent.
    write(docs, "a.txt", "second version");
    // Now every attempt is followed by a change. The cloud takes the bytes before calling this, so
    // each try sends the state the previous change left.
    m_cloud.duringUpload = change;
    const int before = changes;
    EXPECT_EQ(sync({{docs, ""}}).uploaded, 1);
    EXPECT_EQ(changes - before, 3) << "tried three times";
    ASSERT_TRUE(m_store->lastRunNotice());
    EXPECT_TRUE(m_store->lastRunNotice()->contains(u"mehrmals geändert")) << m_store->lastRunNotice()->toStdString();
    // Try 1 sends the plain text, try 2 one " and more", try 3 two of them. The change after try 3
    // adds a third, which only the disk has.
    EXPECT_EQ(m_cloud.byPath("a.txt")->bytes, QByteArray("second version and more and more"));
    // A stored key would make the next run treat the file as unchanged and leave the cloud one
    // version behind.
    EXPECT_FALSE(m_store->localState().contains("a.txt")) << "nothing vouches for the cloud copy";
    EXPECT_TRUE(entry("a.txt")->cloudFileId) << "the next upload replaces the same cloud file";

    m_cloud.duringUpload = nullptr;
    EXPECT_EQ(sync({{docs, ""}}).uploaded, 1);
    EXPECT_EQ(m_cloud.byPath("a.txt")->bytes, QByteArray("second version and more and more and more"));
    EXPECT_EQ(sync({{docs, ""}}).uploaded, 0);
    expectInStep(docs);
}

TEST_F(ReconciliationTest, ProgressIsExposedAndThrottled)
{
    const QString docs = folder("docs");
    for (int i = 0; i < 300; ++i)
        write(docs, QStringLiteral("f%1.txt").arg(i), QByteArray::number(i));
    m_cloud.add("remote.txt", "r");

    QSet<QString> phases;
    qint64 maxTotal = 0;
    int notices = 0;
    // Samples the store at each notice. The phases seen and the highest total are collected here
    // because the store is back to idle and zero once the run is over.
    QObject::connect(m_store.get(), &VellumixFileStore::changed, [&] {
        ++notices;
        phases.insert(m_store->syncPhase());
        maxTotal = std::max(maxTotal, m_store->filesTotal());
    });
    QElapsedTimer timer;
    timer.start();
    sync({{docs, ""}});
    const qint64 elapsed = timer.elapsed();

    EXPECT_TRUE(phases.contains(SyncProgress::nameOf(SyncProgress::Phase::Listing)));
    EXPECT_TRUE(phases.contains(SyncProgress::nameOf(SyncProgress::Phase::Idle)));
    EXPECT_EQ(m_store->syncPhase(), SyncProgress::nameOf(SyncProgress::Phase::Idle));
    EXPECT_FALSE(m_store->isRunning());
    EXPECT_EQ(m_store->filesDone(), 0);
    // 300 uploads and one download are the upper bound for the steps of this run.
    EXPECT_LE(maxTotal, 301);
    // A notice for each of the ~600 steps would be hundreds; throttled it is about one per 100 ms.
    EXPECT_LE(notices, elapsed / 100 + 4) << "elapsed " << elapsed << " ms";
}

// The run's bytes: the total is there before the first transfer, follows what each step decided (a
// touched file whose bytes did not change sends nothing), and what has moved adds up in order.
TEST_F(ReconciliationTest, ProgressCountsTheBytesOfTheWholeRun)
{
    // With one transfer at a time each sample falls exactly between two files; with several, the
    // sums would depend on timing.
    await(m_store->setTransferLimit(1));
    const QString docs = folder("docs");
    write(docs, "big.bin", QByteArray(300000, 'x'));
    write(docs, "same.txt", "unchanged");
    write(docs, "small.txt", "12345");
    m_cloud.add("remote.txt", QByteArray(1000, 'r'));

    QList<std::pair<qint64, qint64>> seen;
    const auto sample = [&](const QString &) { seen.append({m_store->bytesDone(), m_store->bytesTotal()}); };
    m_cloud.duringUpload = sample;
    m_cloud.duringDownload = sample;
    sync({{docs, ""}});
    // "unchanged" has 9 bytes and "12345" has 5.
    const qint64 all = 300000 + 9 + 5 + 1000;
    // Each sample is taken before the current file is counted: 0 at big.bin, 300000 at same.txt,
    // 300009 at small.txt and 300014 at the download, always against the full total.
    EXPECT_EQ(seen, (QList<std::pair<qint64, qint64>>{{0, all}, {300000, all}, {300009, all}, {300014, all}}));
    EXPECT_EQ(m_store->bytesDone(), 0);
    EXPECT_EQ(m_store->bytesTotal(), 0);

    seen.clear();
    touch(docs, "same.txt");
    write(docs, "small.txt", "123456");
    touch(docs, "small.txt");
    EXPECT_EQ(sync({{docs, ""}}).uploaded, 1);
    // same.txt turns out unchanged after hashing, so its 9 bytes are not in the total. Only the 6
    // bytes of small.txt remain, sampled once.
    EXPECT_EQ(seen, (QList<std::pair<qint64, qint64>>{{0, 6}}));
}

} // namespace

namespace {

// Everything a run leaves behind that must not depend on how many files were in flight. Times that the
// run itself sets (download times, upload times) differ between any two runs and are left out.
struct RunTrace {
    // Empty when the traced run failed, even though a second run then completes the work.
    std::optional<VellumixSyncResult> result;
    QString failure;
    QStringList entries;
    QStringList changeKeys;
    QStringList hashes;
    QStringList savedKeys;
    // Not part of the comparison, since it differs between limits by design.
    int mostInFlight = 0;
    bool operator==(const RunTrace &other) const
    {
        return result == other.result && failure == other.failure && entries == other.entries
            && changeKeys == other.changeKeys && hashes == other.hashes && savedKeys == other.savedKeys;
    }
};

// Plays one fixed scenario in its own folder, cloud and store. The first run only builds a common
// starting point; then files are edited, touched, added and removed, and the second run is traced.
RunTrace runWithLimit(int limit, const QString &failingUpload)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    FakeCloud cloud;
    PreferencesStore preferences(dir.filePath(QStringLiteral("preferences.json")));
    VellumixFileStore store(preferences, cloud);
    await(store.load());
    await(store.setTransferLimit(limit));

    // Fixed times give local files the same change keys in every call, so the traces can be
    // compared as text.
    const QDateTime base(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC);
    const auto write = [&](int n, const QByteArray &bytes, int minutes) {
        // The number picks the folder by remainder and is padded to two digits: 4 becomes
        // sub1/f04.txt, 12 becomes sub0/f12.txt.
        const QString path = root + QStringLiteral("/sub%1/f%2.txt").arg(n % 3).arg(n, 2, 10, QChar(u'0'));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        // Buffered bytes have to reach the disk before the time is set, or closing the file would
        // overwrite it.
        file.flush();
        file.setFileTime(base.addSecs(60 * minutes), QFileDevice::FileModificationTime);
    };
    for (int n = 0; n < 12; ++n)
        write(n, "first " + QByteArray::number(n), n);
    for (int n = 0; n < 5; ++n)
        cloud.add(QStringLiteral("cloud/g%1.bin").arg(n), QByteArray(100 + n, 'g'));
    // Two entries share one path, so their order matters: the last one in the listing has to end
    // up on disk, however the two downloads overlap.
    cloud.add(QStringLiteral("cloud/dup.bin"), "older");
    cloud.add(QStringLiteral("cloud/dup.bin"), "newer copy");
    // Out of order on purpose: later transfers often end before earlier ones.
    cloud.setLatencies({40, 5, 25, 1, 15, 60, 10, 30});
    const VellumixSyncRoot syncRoot{root, QString()};
    await(store.synchronizeDirectories({syncRoot}));

    for (int n : {1, 4, 7, 10})
        write(n, "edited " + QByteArray::number(n), 100 + n); // new content
    for (int n : {2, 5})
        write(n, "first " + QByteArray::number(n), 200 + n); // touched only
    write(12, "new 12", 300);
    write(13, "new 13", 301);
    // Deleted only locally, so the traced run has to fetch it again.
    QFile::remove(root + QStringLiteral("/sub0/f03.txt"));
    cloud.add(QStringLiteral("cloud/g9.bin"), "late");
    if (!failingUpload.isEmpty())
        cloud.failUploadOf(failingUpload, QStringLiteral("Upload abgebrochen"));
    const QStringList keys{FileIndex::filesKey, FileIndex::localStateKey,
                           FileIndex::localHashStateKey};

    RunTrace trace;
    // The saved texts from before the traced run; the comparison near the end tells whether each
    // key was written since.
    QStringList before;
    for (const auto &key : keys)
        before.append(preferences.readText(key).value_or(QString()));
    try {
        trace.result = await(store.synchronizeDirectories({syncRoot}));
    } catch (const std::exception &error) {
        trace.failure = QString::fromUtf8(error.what());
    }
    if (!trace.result) {
        // What a failed run finished is saved, and with several in flight it finished more than one at a
        // time did; the next run leaves both ends where one at a time leaves them.
        cloud.failUploadOf(QString(), QString());
        await(store.synchronizeDirectories({syncRoot}));
    }
    // Paths whose local time was set by a download. For these, the time is left out of entries and
    // keys.
    const auto downloaded = [](const QString &path) { return path.startsWith(u"cloud/") || path == u"sub0/f03.txt"; };
    // After a failure the uploads reach the cloud in another order, and the fake numbers its ids in order.
    const bool idsInOrder = trace.result.has_value();
    for (const auto &file : store.files())
        trace.entries.append(QStringList{file.id, file.name, file.relativePath, QString::number(file.sizeBytes),
                                         file.mimeType.value_or("-"),
                                         idsInOrder ? file.cloudFileId.value_or("-") : QStringLiteral("id"),
                                         QString::number(file.cloudSizeBytes),
                                         downloaded(file.relativePath) ? QString()
                                                                       : file.modifiedAt.toUTC().toString(Qt::ISODate)}
                                 .join(u'|'));
    store.localState().forEach([&](const QString &path, const QString &key) {
        // For a downloaded file only the part of the key before the first colon is kept, because
        // the time behind it changes from run to run.
        trace.changeKeys.append(path + u'=' + (downloaded(path) ? key.section(u':', 0, 0) : key));
    });
    store.localHashState().forEach([&](const QString &path, const QString &hash) { trace.hashes.append(path + u'=' + hash); });
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // Read after the completing run, so in the failure case "written" covers both runs
        // together.
        const QString now = preferences.readText(keys[i]).value_or(QString());
        // Every run saves what it finished.
        trace.savedKeys.append(now == before[i] ? QStringLiteral("unchanged") : QStringLiteral("written"));
    }
    // Memory and disk must agree: a second store that only loads has to show the same files, keys
    // and hashes.
    if (trace.result) {
        VellumixFileStore reloaded(preferences, cloud);
        await(reloaded.load());
        EXPECT_EQ(reloaded.files(), store.files());
        EXPECT_EQ(reloaded.localState().entries(), store.localState().entries());
        EXPECT_EQ(reloaded.localHashState().entries(), store.localHashState().entries());
    }
    trace.mostInFlight = cloud.mostInFlight();
    return trace;
}

// The run with limit 1 is the reference. Larger limits may finish transfers in any order but must
// leave the same counters, index and saved state.
TEST(ParallelTransfers, LeaveWhatOneAtATimeLeavesAlsoWhenOneFailsInTheMiddle)
{
    // The third upload of the second run, after two others; with several in flight, later ones have started.
    for (const QString failing : {QString(), QStringLiteral("sub1/f04.txt")}) {
        // In path order the second run uploads sub0/f12, sub1/f01 and then sub1/f04, so the chosen
        // file fails after two others were started.
        SCOPED_TRACE(failing.toStdString());
        const RunTrace one = runWithLimit(1, failing);
        const RunTrace four = runWithLimit(4, failing);
        const RunTrace most = runWithLimit(VellumixFileStore::maxTransferLimit, failing);
        EXPECT_EQ(one.mostInFlight, 1);
        // Exactly 4 shows that the limit is both reached and kept; the run with the highest limit
        // only has to go beyond that.
        EXPECT_EQ(four.mostInFlight, 4);
        EXPECT_GT(most.mostInFlight, 4);
        const auto text = [](const QStringList &lines) { return lines.join(u'\n').toStdString(); };
        for (const RunTrace *several : {&four, &most}) {
            SCOPED_TRACE(several->mostInFlight);
            // After a failure with every step of the run in flight, downloads that finished behind the
            // failing upload come back from the journal first, so their entries are listed earlier: the
            // same entries, in another order.
            const auto inOrder = [&](QStringList lines) {
                // Sorting is limited to this one combination; everywhere else a different order of
                // entries counts as a failure.
                if (several == &most && !failing.isEmpty())
                    lines.sort();
                return text(lines);
            };
            EXPECT_EQ(several->result, one.result);
            EXPECT_EQ(several->failure.toStdString(), one.failure.toStdString());
            EXPECT_EQ(inOrder(several->entries), inOrder(one.entries));
            EXPECT_EQ(inOrder(several->changeKeys), inOrder(one.changeKeys));
            EXPECT_EQ(inOrder(several->hashes), inOrder(one.hashes));
            EXPECT_EQ(text(several->savedKeys), text(one.savedKeys));
        }
        if (!failing.isEmpty()) {
            EXPECT_FALSE(one.result);
            EXPECT_EQ(one.failure.toStdString(), "Upload abgebrochen");
            EXPECT_EQ(text(one.savedKeys), "written\nwritten\nwritten");
        } else {
            ASSERT_TRUE(one.result);
            // 13 own files and 6 from the cloud; 4 edited and 2 new uploaded; f03 and g9 downloaded.
            EXPECT_EQ(*one.result, (VellumixSyncResult{19, 6, 2, 20}));
        }
    }
}

} // namespace
