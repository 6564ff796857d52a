// Two devices of one account over one scripted cloud, each with its own folder, preferences and engine:
// what a change on one side does to the other, with changes from the cloud taken over or left alone.

#include "platform/preferences_store.h"
#include "sync/cloud_change_rule.h"
#include "sync/conflict_copy_name.h"
#include "services/vellumix_file_store.h"
#include "sync/file_index.h"
#include "support/async.h"
#include "support/fake_cloud.h"
#include "support/folder_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class Device final {
public:
    explicit Device(FakeCloud &cloud) : m_cloud(cloud)
    {
        QDir().mkpath(folder());
        restart();
    }

    // A fresh engine over the same preferences file, as after a restart.
    void restart()
    {
        m_store.reset();
        m_preferences = std::make_unique<PreferencesStore>(m_dir.filePath(QStringLiteral("config/preferences.json")));
        m_store = std::make_unique<VellumixFileStore>(*m_preferences, m_cloud);
    }

    QString folder() const { return m_dir.filePath(QStringLiteral("Vellumix")); }
    QString preferencesPath() const { return m_dir.filePath(QStringLiteral("config/preferences.json")); }
    QString path(const QString &relative) const { return folder() + u'/' + relative; }

    VellumixSyncResult sync() { return await(m_store->synchronizeDirectories({{folder(), QString()}})); }
    void takeCloudChanges(bool on) { await(m_store->setTakesCloudChanges(on)); }

    // Written with a time of change an hour apart from every earlier write, so that no two versions share
    // a change key however fast the test runs.
    void write(const QString &relative, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(3600 * ++m_writes),
                                     QFileDevice::FileModificationTime));
    }

    QMap<QString, QByteArray> files() const { return folderSnapshot(folder()); }
    VellumixFileStore &store() { return *m_store; }
    QByteArray preferencesText() const
    {
        QFile file(m_dir.filePath(QStringLiteral("config/preferences.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    FakeCloud &m_cloud;
    QTemporaryDir m_dir;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<VellumixFileStore> m_store;
    int m_writes = 0;
};

// The one end state every scenario states: the device's folder holds exactly what the cloud holds.
void expectInStep(const Device &device, FakeCloud &cloud)
{
    EXPECT_EQ(device.files(), cloud.tree());
}

QString conflictNameOf(const QMap<QString, QByteArray> &files, const QString &original)
{
    const QRegularExpression pattern(QRegularExpression::escape(original.chopped(4))
                                     + QStringLiteral(R"( \(Konflikt \d{4}-\d\d-\d\d \d{4}\)( \(\d+\))?\.txt)"));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (pattern.match(it.key()).hasMatch())
            return it.key();
    return {};
}

class CloudChangesTest : public ::testing::Test {
protected:
    // Both devices hold "doc.txt" as the cloud does.
    void SetUp() override
    {
        a.write("doc.txt", "first");
        a.sync();
        b.sync();
        ASSERT_EQ(b.files().value("doc.txt"), QByteArray("first"));
    }

    FakeCloud cloud;
    Device a{cloud};
    Device b{cloud};
};

TEST(CloudChangeRuleTest, DecidesFromBothSides)
{
    using Action = CloudChangeRule::Action;
    struct Case {
        bool localChanged, cloudChanged, takeCloudChanges;
        Action expected;
    };
    const Case cases[] = {
        {false, false, false, Action::Keep},      {true, false, false, Action::Upload},
        {false, true, false, Action::Keep},       {true, true, false, Action::KeepBoth},
        {false, false, true, Action::Keep},       {true, false, true, Action::Upload},
        {false, true, true, Action::TakeCloud},   {true, true, true, Action::KeepBoth},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CloudChangeRule::decide(c.localChanged, c.cloudChanged, c.takeCloudChanges), c.expected)
            << c.localChanged << c.cloudChanged << c.takeCloudChanges;

    const RemoteCloudFile listed{"c1", "doc.txt", 5, std::nullopt, QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC)};
    const QString record = CloudChangeRule::recordOf(listed);
    EXPECT_FALSE(CloudChangeRule::cloudChanged(std::nullopt, listed)) << "no record yet: unchanged";
    EXPECT_FALSE(CloudChangeRule::cloudChanged(CloudChangeRule::seenOnNextListing(), listed));
    EXPECT_FALSE(CloudChangeRule::cloudChanged(record, listed));
    RemoteCloudFile otherMime = listed;
    otherMime.mimeType = "text/plain";
    EXPECT_FALSE(CloudChangeRule::cloudChanged(record, otherMime)) << "only id, size and time count";
    RemoteCloudFile resized = listed, retimed = listed, replaced = listed;
    resized.sizeBytes = 6;
    retimed.updatedAt = listed.updatedAt->addMSecs(1);
    replaced.id = "c2";
    for (const RemoteCloudFile &other : {resized, retimed, replaced})
        EXPECT_TRUE(CloudChangeRule::cloudChanged(record, other));
}

TEST(ConflictCopyNameTest, KeepsTheExtensionAndFitsTheSystem)
{
    const QDateTime at(QDate(2026, 12, 18), QTime(9, 5));
    EXPECT_EQ(ConflictCopyName::make("Bericht.docx", at), "Bericht (Konflikt 2026-12-18 0905).docx");
    EXPECT_EQ(ConflictCopyName::make("Bericht.docx", at, 3), "Bericht (Konflikt 2026-12-18 0905) (3).docx");
    EXPECT_EQ(ConflictCopyName::make("archiv.tar.gz", at), "archiv.tar (Konflikt 2026-12-18 0905).gz");
    EXPECT_EQ(ConflictCopyName::make(".env", at), ".env (Konflikt 2026-12-18 0905)");
    EXPECT_EQ(ConflictCopyName::make("LIESMICH", at), "LIESMICH (Konflikt 2026-12-18 0905)");
    const QString longName = QString(120, QChar(0x00E4)) + ".txt"; // 240 bytes before the mark
    const QString made = ConflictCopyName::make(longName, at, 12);
    EXPECT_LE(made.toUtf8().size(), 255);
    EXPECT_TRUE(made.endsWith(" (Konflikt 2026-12-18 0905) (12).txt")) << made.toStdString();
}

// Each side changed or not, with changes from the cloud taken over or not, seen from device B after A
// synchronised.
TEST(CloudChangesTable, EachCaseWithTheSettingOnAndOff)
{
    struct Case {
        const char *name;
        bool takeCloudChanges, changeOnA, changeOnB;
        QByteArray expectedOnB;
        bool conflictCopy;
        VellumixSyncResult expectedResult; // of B's run
    };
    const Case cases[] = {
        {"neither, on", true, false, false, "first", false, {1, 0, 0, 1}},
        {"neither, off", false, false, false, "first", false, {1, 0, 0, 1}},
        {"cloud only, on", true, true, false, "from A", false, {1, 0, 1, 1}},
        {"cloud only, off: local content wins", false, true, false, "first", false, {1, 0, 0, 1}},
        {"local only, on", true, false, true, "from B", false, {1, 1, 0, 1}},
        {"local only, off", false, false, true, "from B", false, {1, 1, 0, 1}},
        {"both, on: both kept", true, true, true, "from B", true, {2, 2, 1, 1, 1}},
        {"both, off: B's wins the name, A's is kept", false, true, true, "from B", true, {2, 2, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCloud shared;
        Device first(shared);
        Device second(shared);
        first.write("doc.txt", "first");
        first.sync();
        second.sync();
        first.takeCloudChanges(c.takeCloudChanges);
        second.takeCloudChanges(c.takeCloudChanges);
        // One run with the setting as it is: the records start from what the cloud shows.
        first.sync();
        second.sync();

        if (c.changeOnA) {
            first.write("doc.txt", "from A");
            EXPECT_EQ(first.sync().uploaded, 1);
        }
        if (c.changeOnB)
            second.write("doc.txt", "from B");
        EXPECT_EQ(second.sync(), c.expectedResult);
        const auto onB = second.files();
        EXPECT_EQ(onB.value("doc.txt"), c.expectedOnB);
        const QString copy = conflictNameOf(onB, "doc.txt");
        EXPECT_EQ(!copy.isEmpty(), c.conflictCopy);
        if (c.conflictCopy) {
            EXPECT_EQ(onB.value(copy), QByteArray("from A"));
            ASSERT_EQ(second.store().lastRunConflictCopies().size(), 1);
            EXPECT_EQ(second.store().lastRunConflictCopies()[0].relativePath, copy);
        }
        if (c.takeCloudChanges)
            expectInStep(second, shared);

        // A's next run: with the setting on it ends as B does, nothing lost; B's next run moves nothing.
        first.sync();
        if (c.takeCloudChanges)
            expectInStep(first, shared);
        shared.clearCalls();
        second.sync();
        EXPECT_TRUE(shared.uploads().isEmpty());
        EXPECT_TRUE(shared.downloads().isEmpty());
    }
}

TEST_F(CloudChangesTest, OwnUploadsAreNoChangeAndRecordsComeOnlyFromListings)
{
    a.takeCloudChanges(true);
    b.takeCloudChanges(true);
    b.sync();
    a.write("doc.txt", "second");
    a.write("new.txt", "new");
    EXPECT_EQ(a.sync().uploaded, 2);
    // The service's answer to the upload names the copy as the next listing does: that is the record.
    const auto listedNow = [&](const QString &path) {
        const FakeCloud::File *file = cloud.byPath(path);
        return CloudChangeRule::recordOf(RemoteCloudFile{file->id, path, file->bytes.size(), {}, file->updatedAt});
    };
    EXPECT_EQ(a.store().cloudState().value("doc.txt"), listedNow("doc.txt"));
    EXPECT_EQ(a.store().cloudState().value("new.txt"), listedNow("new.txt"));
    cloud.clearCalls();
    EXPECT_EQ(a.sync(), (VellumixSyncResult{2, 0, 0, 2}));
    EXPECT_TRUE(cloud.downloads().isEmpty());

    // Kept after a restart, and B takes both over.
    a.restart();
    cloud.clearCalls();
    a.sync();
    EXPECT_TRUE(cloud.downloads().isEmpty());
    EXPECT_EQ(b.sync().downloaded, 2);
    expectInStep(b, cloud);
}

// The records are kept while the setting is off: the first run after switching it on takes over what
// changed meanwhile, and keeps the other device's version beside a local edit made just before it.
TEST_F(CloudChangesTest, TheFirstRunAfterSwitchingOnKnowsWhatChangedWhileItWasOff)
{
    a.write("doc.txt", "changed while B ignored it");
    a.sync();
    b.sync();
    EXPECT_EQ(b.files().value("doc.txt"), QByteArray("first"));
    b.takeCloudChanges(true);
    EXPECT_EQ(b.sync().downloaded, 1);
    EXPECT_EQ(b.files().value("doc.txt"), QByteArray("changed while B ignored it"));

    b.takeCloudChanges(false);
    b.sync();
    a.write("doc.txt", "from A");
    a.sync();
    b.takeCloudChanges(true);
    b.write("doc.txt", "from B, right after switching on");
    EXPECT_EQ(b.sync().conflictCopies, 1);
    const auto onB = b.files();
    EXPECT_EQ(onB.value("doc.txt"), QByteArray("from B, right after switching on"));
    EXPECT_EQ(onB.value(conflictNameOf(onB, "doc.txt")), QByteArray("from A"));
    expectInStep(b, cloud);
}

// An index kept before the records were: the entry's cloud facts are what the device last saw.
TEST_F(CloudChangesTest, AnIndexWithoutRecordsStillKeepsTheOtherDevicesVersion)
{
    b.sync();
    PreferencesStore stored(b.preferencesPath());
    await(stored.open());
    await(stored.writeValues({{FileIndex::cloudStateKey, std::nullopt}}));
    b.restart();
    ASSERT_FALSE(b.preferencesText().contains(FileIndex::cloudStateKey.toUtf8()));

    a.write("doc.txt", "from A");
    a.sync();
    b.write("doc.txt", "from B");
    EXPECT_EQ(b.sync().conflictCopies, 1);
    const auto onB = b.files();
    EXPECT_EQ(onB.value("doc.txt"), QByteArray("from B"));
    EXPECT_EQ(onB.value(conflictNameOf(onB, "doc.txt")), QByteArray("from A"));
    expectInStep(b, cloud);
}

TEST_F(CloudChangesTest, AFileChangedDuringItsDownloadStaysAndTheCloudVersionGoesBeside)
{
    b.takeCloudChanges(true);
    b.sync();
    a.write("doc.txt", "from A");
    a.sync();
    cloud.duringDownload = [&](const QString &) {
        cloud.duringDownload = {};
        b.write("doc.txt", "typed during the download");
    };
    const VellumixSyncResult result = b.sync();
    EXPECT_EQ(result.conflictCopies, 1);
    auto onB = b.files();
    EXPECT_EQ(onB.value("doc.txt"), QByteArray("typed during the download"));
    const QString copy = conflictNameOf(onB, "doc.txt");
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(onB.value(copy), QByteArray("from A"));

    // The user's version goes up next run; nothing was lost on either side.
    EXPECT_EQ(b.sync().uploaded, 1);
    expectInStep(b, cloud);
    EXPECT_EQ(cloud.byPath("doc.txt")->bytes, QByteArray("typed during the download"));
}

TEST_F(CloudChangesTest, AConflictCopyNeverTakesANameThatIsUsedLocallyOrInTheCloud)
{
    a.takeCloudChanges(true);
    b.takeCloudChanges(true);
    a.sync();
    b.sync();
    // Names for this minute and the next, in case the minute turns during the test.
    const QDateTime now = QDateTime::currentDateTime();
    for (const QDateTime &at : {now, now.addSecs(60)}) {
        b.write(ConflictCopyName::make("doc.txt", at), "someone's local file");
        cloud.add(ConflictCopyName::make("doc.txt", at, 2), "another device's copy");
    }
    a.write("doc.txt", "from A");
    a.sync();
    b.write("doc.txt", "from B");
    b.sync();
    const auto onB = b.files();
    QStringList copies;
    for (const QString &name : onB.keys())
        if (onB.value(name) == "from A")
            copies.append(name);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies[0].endsWith(") (3).txt")) << copies[0].toStdString();
    for (const QDateTime &at : {now, now.addSecs(60)}) {
        EXPECT_EQ(onB.value(ConflictCopyName::make("doc.txt", at)), QByteArray("someone's local file"));
        EXPECT_EQ(cloud.byPath(ConflictCopyName::make("doc.txt", at, 2))->bytes, QByteArray("another device's copy"));
    }
}

// What the records cost: one line per cloud copy in the preferences file, with the setting off too.
TEST_F(CloudChangesTest, TheRecordsAreKeptWhateverTheSetting)
{
    a.write("doc.txt", "second");
    a.sync();
    b.sync();
    EXPECT_TRUE(a.preferencesText().contains(FileIndex::cloudStateKey.toUtf8()));
    EXPECT_FALSE(a.preferencesText().contains(VellumixFileStore::cloudChangesKey.toUtf8()));
    const std::optional<QString> record = a.store().cloudState().value("doc.txt");
    ASSERT_TRUE(record);

    a.takeCloudChanges(true);
    a.restart();
    await(a.store().load());
    EXPECT_TRUE(a.store().takesCloudChanges());
    a.takeCloudChanges(false);
    EXPECT_EQ(a.store().cloudState().value("doc.txt"), record);
}

} // namespace
