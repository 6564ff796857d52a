// The engine, the stored forms and the preferences store on Windows itself: names that Windows forbids,
// paths past 260 characters, DPAPI and %APPDATA%. (The download target's own cases are in tests/windows.)

#include "platform/data_protection.h"
#include "platform/known_folders.h"
#include "platform/platform.h"
#include "platform/preferences_location.h"
#include "platform/preferences_store.h"
#include "platform/protected_text.h"
#include "services/vellumix_file_store.h"
#include "support/async.h"
#include "support/fake_cloud.h"
#include "support/folder_snapshot.h"
#include "utils/sha1.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

namespace {

// Gives each test its own temporary folder, fake cloud, preferences and file store, so no state
// passes from one test to the next. Sync roots come from folder(), and sync() runs one root to its
// end before returning, so a test can compare disk and cloud straight afterwards.
class WindowsEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The preferences file lies under config/, beside the folders made by folder() and not
        // inside them, so it never shows up in a snapshot of a synchronized root.
        m_preferences = std::make_unique<PreferencesStore>(m_dir.filePath(QStringLiteral("config/preferences.json")));
        m_store = std::make_unique<VellumixFileStore>(*m_preferences, m_cloud);
    }

    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    VellumixSyncResult sync(const QString &root) { return await(m_store->synchronizeDirectories({{root, ""}})); }

    // Members are destroyed in reverse order: the store goes before the preferences and the cloud
    // it was built with, and the temporary folder goes last. Keep this order when adding members.
    QTemporaryDir m_dir;
    FakeCloud m_cloud;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<VellumixFileStore> m_store;
};

// A path of `depth` folders of 60 characters each below `base`.
QString deepPath(int depth, const QString &leaf)
{
    // Each level adds 61 characters, 60 times one letter plus the slash, and the letter moves on
    // with the level. deepPath(2, "x") is 60 times a, a slash, 60 times b, a slash, then x. Paths
    // of different depth therefore share their upper folders.
    QString path;
    for (int i = 0; i < depth; ++i)
        path += QString(60, QChar(u'a' + i)) + u'/';
    return path + leaf;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed ASSERT leaves only this helper, so the calling test continues. The file is closed
    // when the function returns, so the bytes are on disk before a following sync or HeldFile.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Another program that has the file open and shares it with nobody, as an editor or Office may.
class HeldFile final {
public:
    // Share mode 0 makes every other attempt to open the file fail while the handle lives.
    // OPEN_EXISTING means the file must be written first. The converted path is a temporary, but
    // it lasts until CreateFileW has returned.
    explicit HeldFile(const QString &path)
        : m_handle(CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ, 0,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~HeldFile() { release(); }
    bool held() const { return m_handle != INVALID_HANDLE_VALUE; }
    void release()
    {
        // The exchange leaves the invalid value behind, so the destructor does nothing after an
        // explicit release() and the handle is closed just once.
        if (held())
            CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
    }

private:
    HANDLE m_handle;
};

} // namespace

TEST_F(WindowsEngineTest, AFileAnotherProgramHoldsIsSkippedAndAfterwardsDecidedAsIfItHadNeverBeenHeld)
{
    const QString docs = folder("docs");
    writeFile(docs + QStringLiteral("/bericht.txt"), "v1");
    // This first run brings both sides to the same v1, so that the later edit in the cloud is the
    // only difference in this file.
    ASSERT_EQ(sync(docs).uploaded, 1);
    await(m_store->setTakesCloudChanges(true));

    // Another device changes the report; here it is open in another program, and new files appear.
    FakeCloud::File *report = m_cloud.byPath(QStringLiteral("bericht.txt"));
    ASSERT_NE(report, nullptr);
    report->bytes = "v3 vom anderen Gerät";
    // A minute ahead puts the cloud copy clearly after the local file written moments ago,
    // whatever the resolution of the file times.
    report->updatedAt = QDateTime::currentDateTimeUtc().addSecs(60);
    writeFile(docs + QStringLiteral("/neu.txt"), "neu");
    writeFile(docs + QStringLiteral("/gesperrt neu.txt"), "noch offen");
    // The locks come after the writes, since a held file could no longer be opened for writing.
    HeldFile held(docs + QStringLiteral("/bericht.txt"));
    HeldFile heldNew(docs + QStringLiteral("/gesperrt neu.txt"));
    ASSERT_TRUE(held.held() && heldNew.held());

    VellumixSyncResult result;
    ASSERT_NO_THROW(result = sync(docs)) << "one held file never fails the run";
    EXPECT_EQ(m_cloud.byPath(QStringLiteral("neu.txt"))->bytes, QByteArray("neu")) << "the rest of the run goes on";
    EXPECT_EQ(m_cloud.byPath(QStringLiteral("gesperrt neu.txt")), nullptr);
    EXPECT_FALSE(m_store->lastRunNotice().value_or(QString()).isEmpty()) << "the held files are named";

    held.release();
    heldNew.release();
    // With the locks gone this run has to fetch the report and send the file that was held while
    // new. That makes three files on both sides; a conflict copy would be a fourth.
    sync(docs);
    const QMap<QString, QByteArray> local = folderSnapshot(docs);
    EXPECT_EQ(local.value(QStringLiteral("bericht.txt")), QByteArray("v3 vom anderen Gerät"))
        << "the unchanged local copy never wins over the newer cloud copy";
    EXPECT_EQ(local.size(), 3) << "no conflict copy: the local file never changed";
    EXPECT_EQ(local, m_cloud.tree());
}

TEST_F(WindowsEngineTest, NamesWindowsForbidsAreSkippedAndNamedWhileEverythingElseArrives)
{
    const QString docs = folder("docs");
    // Covers device names with and without an extension, forbidden characters, and a dot or space
    // at the end. In the last two entries it is a folder of the path that is forbidden, not the
    // file name.
    const QStringList forbidden = {"CON.txt", "aux", "frage?.txt", "stern*.txt", "punkt am ende.", "leerzeichen am ende ",
                                   "a<b.txt", "pipe|.txt", "zitat\".txt", "ordner:/datei.txt", "com1/x.txt"};
    for (const QString &name : forbidden)
        m_cloud.add(name, "cloud bytes");
    m_cloud.add(QStringLiteral("Ümlaut ß.txt"), "Grüße");
    // The size is odd, so copying in blocks of any even size ends with a partial block. The path
    // also needs three new folders.
    m_cloud.add(QStringLiteral("eins/zwei/drei/tief.bin"), QByteArray(3 * 1024 * 1024 + 17, 'x'));

    const VellumixSyncResult result = sync(docs);
    EXPECT_EQ(result.downloaded, 2);
    // The keys come sorted by code unit, so the lower-case e stands before Ü. Comparing the whole
    // list also shows that no forbidden file arrived under an altered name.
    EXPECT_EQ(folderSnapshot(docs).keys(), QStringList({QStringLiteral("eins/zwei/drei/tief.bin"), QStringLiteral("Ümlaut ß.txt")}));
    EXPECT_EQ(folderSnapshot(docs).value(QStringLiteral("Ümlaut ß.txt")), QByteArray("Grüße"));

    QStringList expected;
    for (const QString &name : forbidden)
        expected.append(QStringLiteral("Die Cloud-Datei „%1“ wurde übersprungen, weil ihr Name auf diesem System nicht erlaubt ist.").arg(name));
    QStringList skipped = m_store->lastRunSkipped();
    // Both lists are sorted because the order of the notices does not matter here. Joined to one
    // text, a mismatch prints readably.
    std::sort(expected.begin(), expected.end());
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
}

TEST_F(WindowsEngineTest, PathsPastTwoHundredSixtyCharactersGoBothWays)
{
    const QString docs = folder("docs");
    // Five levels give 305 characters plus 17 for the file name, 322 in all, before the root is
    // even added. The upload path below has 378 and runs through the same five upper folders, so
    // both directions meet in one tree.
    const QString down = deepPath(5, QStringLiteral("aus der Cloud.txt"));
    const QString up = deepPath(6, QStringLiteral("von hier.txt"));
    ASSERT_GT(QDir::toNativeSeparators(docs + u'/' + down).size(), 300);
    m_cloud.add(down, "from the cloud");
    {
        // Qt reaches long paths itself (the C runtime under std::filesystem would stop at MAX_PATH).
        const QString local = docs + u'/' + up;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(local).absolutePath()));
        // The block around this file closes it before the sync starts, so its bytes are written
        // out and no handle is left open.
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("from here");
    }

    const VellumixSyncResult result = sync(docs);
    EXPECT_EQ(result.uploaded, 1);
    EXPECT_EQ(result.downloaded, 1);
    EXPECT_TRUE(m_store->lastRunSkipped().isEmpty()) << m_store->lastRunSkipped().join(u'\n').toStdString();
    ASSERT_NE(m_cloud.byPath(up), nullptr);
    EXPECT_EQ(m_cloud.byPath(up)->bytes, QByteArray("from here"));
    EXPECT_EQ(folderSnapshot(docs).value(down), QByteArray("from the cloud"));

    // The next run finds both as they were and sends nothing.
    m_cloud.clearCalls();
    EXPECT_EQ(sync(docs), (VellumixSyncResult{2, 0, 0, 2}));
}

TEST(WindowsStoredForms, TokensAreKeptInDpapiFormAndDamageReadsAsAbsent)
{
    // The test's main function sets the process default before any test runs and keeps the object
    // alive until they have finished.
    DataProtection &protection = *DataProtection::processDefault();
    const QString token = QStringLiteral("vxs_Sitzung-äöü");
    const QString stored = await(protection.protectText(token));
    EXPECT_TRUE(stored.startsWith(QString::fromLatin1(ProtectedText::prefix.data(), ProtectedText::prefix.size())));
    EXPECT_FALSE(stored.contains(token));
    EXPECT_EQ(await(protection.unprotectText(stored)), token);

    // Text without the prefix comes back unchanged, which keeps values readable that were stored
    // before protection existed.
    EXPECT_EQ(await(protection.unprotectText(QStringLiteral("clear-before-protection"))), QStringLiteral("clear-before-protection"));
    // Within the signature at the end of the blob (the text ends in at most two "=" of padding).
    QString damaged = stored;
    // Eight characters from the end is always before the padding. The replacement is a valid
    // character that differs from the old one (A becomes B, anything else becomes A), so the text
    // still decodes and the damage has to be noticed when unprotecting.
    const qsizetype at = damaged.size() - 8;
    damaged[at] = damaged[at] == u'A' ? u'B' : u'A';
    EXPECT_EQ(await(protection.unprotectText(damaged)), std::nullopt);
    // With the prefix but an undecodable rest, the text must read as absent and not pass as clear
    // text.
    EXPECT_EQ(await(protection.unprotectText(QStringLiteral("vxp1:%%%"))), std::nullopt);
}

TEST(WindowsPreferences, LiveInRoamingAppDataAndReachTheNextStore)
{
    const auto folders = Platform::knownFolders();
    const auto path = PreferencesLocation::filePath(*folders);
    ASSERT_TRUE(path);
    const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    ASSERT_FALSE(appData.isEmpty());
    EXPECT_EQ(*path, appData + QStringLiteral("/app.vellumix/Vellumix/preferences.json"));
    // A file left by an earlier run could supply the expected values, so it goes first.
    QFile::remove(*path);

    {
        // The first store is destroyed at the end of this block, so the second one can only get
        // the values from the file.
        PreferencesStore store(*path);
        await(store.open());
        await(store.writeText(QStringLiteral("probe"), QStringLiteral("Grüße aus %APPDATA%")));
        await(store.writeFlag(QStringLiteral("flag"), true));
    }
    EXPECT_TRUE(QFileInfo::exists(*path));
    PreferencesStore next(*path);
    await(next.open());
    EXPECT_EQ(next.readText(QStringLiteral("probe")), QStringLiteral("Grüße aus %APPDATA%"));
    EXPECT_EQ(next.readFlag(QStringLiteral("flag")), true);
    QFile::remove(*path);
}

TEST(WindowsSha1, MatchesQtOverPiecesAndOneShot)
{
    QByteArray bytes(5 * 1024 * 1024 + 3, Qt::Uninitialized);
    // The product alone repeats every 256 bytes; the shifted index changes every 512 and makes the
    // blocks differ. Byte 0 is 0, while byte 512 is 1.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) ^ (i >> 9));
    Sha1 pieces;
    // Gives 80 full pieces and a last one of 3 bytes, so the digest must also handle a short tail.
    for (qsizetype offset = 0; offset < bytes.size(); offset += 65536)
        pieces.addData(QByteArrayView(bytes).sliced(offset, std::min<qsizetype>(65536, bytes.size() - offset)));
    EXPECT_EQ(pieces.hexDigest(), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
    Sha1 empty;
    EXPECT_EQ(empty.hexDigest(), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(Sha1::hexOf("abc"), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
}
