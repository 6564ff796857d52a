/*
 * Runs a preferences store against real files in a temporary folder and compares the bytes on disk
 * and the values read back. The key k is stored as the member desktop.k; members without that
 * prefix are carried along but can't be read. A typical test writes a file, opens a store, awaits
 * its tasks, and then looks at the file or at a second store, so that a value held just in memory
 * can't pass for a saved one. Other tests hold large texts against a full JSON parse, fill up the
 * disk, and check how the file's location is built.
 */
#include "platform/known_folders.h"
#include "platform/preferences_location.h"
#include "platform/preferences_store.h"
#include "platform/stored_text.h"
#include "services/failure_message.h"
#include "support/async.h"
#include "utils/local_file_exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QAtomicInt>
#include <QCoreApplication>
#include <QThread>
#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mount.h>

namespace {

// googletest builds a new fixture for each test, so each starts with an empty temporary folder
// that goes away with the fixture. The Vellumix folder below it doesn't exist until writeFile or
// the store makes it; the burst test relies on the store doing so.
class PreferencesStoreTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("Vellumix/preferences.json")); }

    // Replaces the whole file without the store's help. It returns void because ASSERT_TRUE leaves
    // by a plain return, which ends this helper and not the calling test. The last buffered bytes
    // reach the file when the local QFile is destroyed.
    void writeFile(const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A file that can't be opened gives an empty array, so a missing file and an empty one look
    // the same to the caller.
    QByteArray readFile() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

TEST_F(PreferencesStoreTest, LargeTextsReadAndRewriteAsSmallOnes)
{
    // Texts this long are decoded only when read; nothing else may tell.
    const QByteArray large = "[{\\\"name\\\":\\\"a,}\\\"}]" + QByteArray(100 << 10, 'x');
    // The texts hold a comma, braces and escaped quotes, and desktop.n has a brace inside a
    // string: a search for the end of a member that ignored the quoting would cut the document in
    // the wrong place.
    const QByteArray document = R"({"desktop.big":")" + large + R"(","desktop.n":{"k":[1,"}"]},"desktop.flag":true,"desktop.other":")" + large + R"("})";
    writeFile(document);
    QByteArray expectedBig = QByteArray(R"([{\"name\":\"a,}\"}])").replace("\\", "") + QByteArray(100 << 10, 'x');
    {
        PreferencesStore store(path());
        await(store.open());
        EXPECT_EQ(store.readFlag("flag"), true);
        // The read methods give an optional, so EXPECT_FALSE means that no such value is there,
        // not that a flag is false. The comparison with true above checks presence and value at
        // once.
        EXPECT_FALSE(store.readFlag("big"));
        EXPECT_EQ(store.readUtf8("big"), expectedBig);
        await(store.writeText("small", QStringLiteral("s")));
    }
    // "other" was never read and comes back byte for byte, in its place.
    EXPECT_EQ(readFile(), document.chopped(1) + R"(,"desktop.small":"s"})");

    // Not one plain object of distinct members: the whole text decides, as before.
    writeFile("{\"desktop.big\":\"" + QByteArray(100 << 10, 'y') + "\",\"desktop.big\":\"z\"}");
    // Which of the two values wins is left open: the check asks just for some text. The document
    // after it lacks its closing brace and has to fail the open.
    PreferencesStore duplicate(path());
    await(duplicate.open());
    EXPECT_TRUE(duplicate.readText("big"));
    writeFile("{\"desktop.big\":\"" + QByteArray(100 << 10, 'y') + "\"");
    PreferencesStore cut(path());
    EXPECT_THROW(await(cut.open()), std::runtime_error);
}

TEST_F(PreferencesStoreTest, LargeTextsStayInTheirJsonFormUntilReadAndAreComparedWithoutDecoding)
{
    // Escapes of every kind, a character outside the basic plane as a surrogate pair, and a text that is
    // no valid JSON string (a lone surrogate): it reads as absent and is written back as null.
    const QByteArray padding(100 << 10, 'p');
    const QByteArray escaped = R"(a\"b\\c\/d\n\u00fc\ud83d\ude00)" + padding;
    const QByteArray decoded = QByteArray("a\"b\\c/d\n") + "\xc3\xbc" + "\xf0\x9f\x98\x80" + padding;
    const QByteArray broken = R"(x\ud800)" + padding;
    const QByteArray document = R"({"desktop.big":")" + escaped + R"(","desktop.broken":")" + broken + R"("})";
    writeFile(document);
    {
        PreferencesStore store(path());
        await(store.open());
        EXPECT_EQ(store.readUtf8("big"), decoded);
        EXPECT_EQ(store.readText("big"), QString::fromUtf8(decoded));
        const std::optional<StoredText> stored = store.readStoredText("big");
        ASSERT_TRUE(stored);
        // The text is copied out of the store and decoded on a pool thread while result() blocks
        // this one, so decoding must not need the event loop of the store's thread.
        EXPECT_EQ(QtConcurrent::run([text = *stored] { return text.utf8(); }).result(), decoded);
        EXPECT_FALSE(store.readUtf8("broken"));

        struct Case {
            QByteArray candidate;
            bool equal;
        };
        // The candidates are the text itself, the text one byte short, one byte long, with a
        // difference near its start (u for ü), and empty. A comparison that stopped at the end of
        // the shorter side would accept the second and third.
        for (const auto &c : {Case{decoded, true}, Case{decoded.chopped(1), false}, Case{decoded + "p", false},
                              Case{QByteArray(decoded).replace("\xc3\xbc", "u"), false}, Case{QByteArray(), false}})
            EXPECT_EQ(store.holdsUtf8("big", c.candidate), c.equal) << c.candidate.left(20).constData();

        await(store.writeFlag("flag", true));
    }
    // The text never decoded for the file goes back exactly as it was read.
    EXPECT_EQ(readFile(), R"({"desktop.big":")" + escaped + R"(","desktop.broken":null,"desktop.flag":true})");
}

// A large text's JSON form is checked and decoded as a whole parse does it, on the forms where a plain pass
// could go wrong: escapes cut by the end, surrogates, control characters, malformed UTF-8, white space, and
// texts longer than the pieces a reader is handed.
TEST(StoredTextCheck, ReadsAndDecidesAsAWholeParseDoes)
{
    QList<QByteArray> cases{
        R"("")", R"("plain")", R"( "spaced" )", "\"tab\tinside\"", "\"line\nbreak\"", R"("a\"b\\c\/d\b\f\n\r\t")",
        R"("\u00fc\u00FC")", R"("\u12")", R"("\u12G4")", R"("\x")", R"("ends in \")", R"("ends in \\")",
        R"("\ud83d\ude00")", R"("\ud83d")", R"("\ud83d\u0041")", R"("\ude00")", R"("\ud83d\ud83d")", R"("\ud83dx")",
        "\"\xc3\xbc\"", "\"\xc3\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xf0\x9f\x98\x80\"",
        R"("a" "b")", R"("a"x)", R"("a)", R"(")", "", R"(null)", R"(["a"])",
    };
    // The size is given because the zero byte would otherwise end the literal early: quote, n, u,
    // l, zero, quote make 6 bytes.
    cases.append(QByteArray("\"nul\0\"", 6));
    // Ten bytes repeated 30000 times put escapes and two-byte characters at many offsets, so that
    // a piece may end near or inside one. The next case has a single escape after 200000 plain
    // bytes, and the last is well formed for 100000 bytes before a lone surrogate spoils it.
    cases.append('"' + QByteArray(R"(\"ü\u00e4)").repeated(30000) + '"');
    cases.append('"' + QByteArray(200000, 'x') + R"(\n)" + QByteArray(70000, 'y') + '"');
    cases.append('"' + QByteArray(R"(ab\"c)").repeated(20000) + R"(\ud83d")");
    for (const QByteArray &json : cases) {
        const QByteArray shown = json.left(40);
        boost::system::error_code ec;
        const boost::json::value whole = boost::json::parse(std::string_view(json.constData(), size_t(json.size())), ec);
        // Boost's parser is the yardstick. Text such as null or ["a"] is valid JSON but no string,
        // so it counts as a refusal just like a syntax error.
        const bool isString = !ec && whole.is_string();
        EXPECT_EQ(StoredText::isJsonString(json), isString) << shown.constData();
        const StoredText text = StoredText::fromJson(json, 0, json.size());
        QByteArray pieces;
        // Pieces may have been handed out before an error far into the text is found. For refused
        // texts the loop therefore checks the returned flag and leaves the collected bytes alone.
        const bool readWhole = text.readPieces([&pieces](QByteArrayView piece) {
            pieces.append(piece);
            return true;
        });
        EXPECT_EQ(readWhole, isString) << shown.constData();
        EXPECT_EQ(text.utf8().has_value(), isString) << shown.constData();
        if (!isString)
            continue;
        const QByteArray expected(whole.get_string().data(), qsizetype(whole.get_string().size()));
        EXPECT_EQ(pieces, expected) << shown.constData();
        EXPECT_EQ(text.utf8(), expected) << shown.constData();
        EXPECT_TRUE(text.equalsUtf8(expected)) << shown.constData();
    }
}

TEST_F(PreferencesStoreTest, EncodedTextsAreMadeByTheWriterAndReadLikeAnyOther)
{
    writeFile(R"({"desktop.index":"alt","desktop.flag":true})");
    PreferencesStore store(path());
    await(store.open());
    QAtomicInt calls;
    // Atomic, like the counter, because the encoders run on a worker during a write while this
    // thread owns the variables.
    std::atomic<bool> onUiThread = false;
    // In two pieces, the way a large text comes.
    const auto encoder = [&](QByteArray text) -> PreferencesStore::TextEncoder {
        // The text is captured by value and the counters by reference. The split is by bytes:
        // "eins" goes out as "ei" and "ns", "{}" as "{" and "}". The thread check is joined with
        // the earlier result, so one call on the UI thread stays visible after later calls
        // elsewhere.
        return [&, text](const PreferencesStore::TextPieces &put) {
            calls.fetchAndAddRelaxed(1);
            onUiThread = onUiThread || QThread::currentThread() == qApp->thread();
            put(QByteArrayView(text).first(text.size() / 2));
            put(QByteArrayView(text).sliced(text.size() / 2));
        };
    };
    // Kept: nothing is written, the old place is kept, and a read gives the encoder's text.
    store.keepEncoded(QStringLiteral("index"), encoder("neu \"ü\""));
    EXPECT_EQ(readFile(), QByteArray(R"({"desktop.index":"alt","desktop.flag":true})"));
    EXPECT_EQ(store.readText(QStringLiteral("index")), QStringLiteral("neu \"ü\""));
    EXPECT_TRUE(store.holdsUtf8(QStringLiteral("index"), "neu \"ü\""));
    // The reads above may have run the encoder on this thread, so both records start afresh and
    // cover just the write that follows.
    calls = 0;
    onUiThread = false;

    // Written: several keys in one rewrite, encoded by the worker that writes the file.
    QSignalSpy rewrites(&store, &PreferencesStore::writeFinished);
    // One call for each of the two encoders, and one rewrite for both keys. The existing key keeps
    // its place in the file and the new one goes to the end.
    await(store.writeEncoded({{QStringLiteral("index"), encoder("eins")}, {QStringLiteral("map"), encoder("{}")}}));
    EXPECT_EQ(rewrites.count(), 1);
    EXPECT_EQ(calls.loadRelaxed(), 2);
    EXPECT_FALSE(onUiThread);
    EXPECT_EQ(readFile(), QByteArray(R"({"desktop.index":"eins","desktop.flag":true,"desktop.map":"{}"})"));

    // A plain write of the key ends the encoding.
    await(store.writeText(QStringLiteral("index"), QStringLiteral("zwei")));
    // The encoder of map stays attached to its key and runs again for this rewrite, 2 + 1 = 3
    // calls. Had the one for index survived the plain write, the count would be 4.
    EXPECT_EQ(calls.loadRelaxed(), 3) << "only the map was encoded again";
    EXPECT_EQ(readFile(), QByteArray(R"({"desktop.index":"zwei","desktop.flag":true,"desktop.map":"{}"})"));
}

TEST_F(PreferencesStoreTest, SeveralTextsAreWrittenInOneRewriteAndNotAtAllWhenNothingChanges)
{
    writeFile(R"({"desktop.a":"1","desktop.b":"2"})");
    PreferencesStore store(path());
    await(store.open());
    QSignalSpy rewrites(&store, &PreferencesStore::writeFinished);
    // A key paired with nullopt is removed. In the second call a already holds "eins" and b is
    // already gone, so the count of rewrites stays at 1.
    await(store.writeTexts({{QStringLiteral("a"), QStringLiteral("eins")}, {QStringLiteral("b"), std::nullopt},
                            {QStringLiteral("c"), QStringLiteral("drei")}}));
    EXPECT_EQ(rewrites.count(), 1);
    EXPECT_EQ(readFile(), QByteArray(R"({"desktop.a":"eins","desktop.c":"drei"})"));
    await(store.writeTexts({{QStringLiteral("a"), QStringLiteral("eins")}, {QStringLiteral("b"), std::nullopt}}));
    EXPECT_EQ(rewrites.count(), 1) << "every key already held what it was given";
}

TEST_F(PreferencesStoreTest, RoundTripKeepsForeignMembersAndReadsOnlyPrefixedOnes)
{
    writeFile(R"({"other.thing":"x","desktop.a":"1","plain":true,"desktop.flag":false})");
    {
        PreferencesStore store(path());
        await(store.open());
        EXPECT_EQ(store.readText("a"), QStringLiteral("1"));
        EXPECT_EQ(store.readFlag("flag"), false);
        // The store looks for desktop.plain and desktop.other.thing here, and neither exists,
        // although members with the bare names do.
        EXPECT_FALSE(store.readText("plain"));
        EXPECT_FALSE(store.readText("other.thing"));
        EXPECT_FALSE(store.readFlag("a")) << "a text is not a flag";

        await(store.writeText("b", QStringLiteral("zwei ü")));
        await(store.writeFlag("flag", true));
        await(store.remove("a"));
    }
    // Shows the order a rewrite keeps: foreign members and the changed flag stay where they were,
    // the removed key leaves no gap, and the new key comes last.
    EXPECT_EQ(readFile(), QByteArray(R"({"other.thing":"x","plain":true,"desktop.flag":true,"desktop.b":"zwei ü"})"));

    PreferencesStore reopened(path());
    await(reopened.open());
    EXPECT_EQ(reopened.readText("b"), QStringLiteral("zwei ü"));
    EXPECT_EQ(reopened.readFlag("flag"), true);
    EXPECT_FALSE(reopened.readText("a"));
}

TEST_F(PreferencesStoreTest, OpensEmptyWithoutFileOrWithEmptyOrNonObjectJson)
{
    for (const QByteArray &content : {QByteArray(), QByteArray(""), QByteArray("  \n"), QByteArray("[1,2]"),
                                      QByteArray("\"text\""), QByteArray("42")}) {
        QFile::remove(path());
        // QByteArray() is null and stands for no file at all; QByteArray("") is empty but not null
        // and makes a file of zero bytes.
        if (!content.isNull())
            writeFile(content);
        PreferencesStore store(path());
        EXPECT_NO_THROW(await(store.open())) << content.constData();
        EXPECT_TRUE(store.isLoaded());
        EXPECT_FALSE(store.readText("anything"));
    }
}

TEST_F(PreferencesStoreTest, TextThatIsNotJsonFailsTheOpenAndTheNextOpenRetries)
{
    writeFile("{not json");
    PreferencesStore store(path());
    EXPECT_ANY_THROW(await(store.open()));
    EXPECT_FALSE(store.isLoaded());

    writeFile(R"({"desktop.k":"v"})");
    // A failed open must not be remembered as the result: the same store reads the file again and
    // delivers a pointer to itself.
    PreferencesStore *opened = await(store.open());
    EXPECT_EQ(opened, &store);
    EXPECT_EQ(store.readText("k"), QStringLiteral("v"));
}

TEST_F(PreferencesStoreTest, ConcurrentOpensShareOneLoad)
{
    writeFile(R"({"desktop.k":"v"})");
    PreferencesStore store(path());
    auto first = store.open();
    // Started before the first open is awaited, so the two overlap. Both must finish with the same
    // store.
    auto second = store.open();
    EXPECT_EQ(await(std::move(first)), &store);
    EXPECT_EQ(await(std::move(second)), &store);
    EXPECT_EQ(store.readText("k"), QStringLiteral("v"));
}

TEST_F(PreferencesStoreTest, BurstOfWritesEndsWithEveryValueOnDisk)
{
    PreferencesStore store(path());
    await(store.open());
    std::vector<QCoro::Task<>> writes;
    // A QCoro task starts running when it is called, so twenty writes are under way before the
    // first is awaited.
    for (int i = 0; i < 20; ++i)
        writes.push_back(store.writeText(QStringLiteral("k%1").arg(i), QString::number(i)));
    for (auto &write : writes)
        await(std::move(write));

    // A second store has nothing in memory, so what it finds must have come from the file.
    PreferencesStore reopened(path());
    await(reopened.open());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(reopened.readText(QStringLiteral("k%1").arg(i)), QString::number(i));
}

TEST_F(PreferencesStoreTest, FailedWritePrintsTheLineKeepsTheValueInMemoryAndTellsTheCaller)
{
    // A file where the folder should be makes every rewrite fail.
    QFile blocker(m_dir.filePath(QStringLiteral("Vellumix")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    PreferencesStore store(path());
    // The path leads through a plain file here, yet the open succeeds and the store starts empty;
    // the trouble shows at the first write.
    await(store.open());
    testing::internal::CaptureStderr();
    EXPECT_THROW(await(store.writeText("k", QStringLiteral("v"))), LocalFileException);
    const std::string printed = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match just at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(printed.rfind("Error saving preferences to disk: ", 0), 0u) << printed;
    EXPECT_EQ(store.readText("k"), QStringLiteral("v"));
    ASSERT_TRUE(store.lastWriteFailure());
    EXPECT_EQ(store.lastWriteFailure()->operation(), LocalFileException::Operation::WriteSettings);

    // With the blocker gone the folder can be made. The retry is given no value, so the "v" found
    // on disk comes from what the store kept in memory.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    await(store.retryFailedWrite());
    EXPECT_FALSE(store.lastWriteFailed());
    EXPECT_EQ(readFile(), QByteArray(R"({"desktop.k":"v"})"));
}

// A file system of a few pages, mounted for the test: writes run out of room as on a full disk.
class SmallDisk final {
public:
    // Mounting needs privileges that an ordinary user usually lacks. A failure is therefore kept
    // as a reason instead of thrown, and the test can skip itself.
    explicit SmallDisk(const QString &folder) : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        if (!m_mounted)
            m_why = QStringLiteral("cannot mount a tmpfs here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~SmallDisk()
    {
        // The detaching unmount works even if a file is still open there. The object is a local of
        // the test body, so it goes before the fixture's temporary folder, which couldn't be
        // deleted with a mount inside it.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    Q_DISABLE_COPY_MOVE(SmallDisk)

    bool mounted() const { return m_mounted; }
    const QString &why() const { return m_why; }
    // Takes every free byte with one file.
    void fill() const
    {
        QFile filler(m_folder + QStringLiteral("/filler"));
        filler.open(QIODevice::WriteOnly);
        const QByteArray block(4096, 'f');
        // The flush is needed because QFile buffers: without it a write could report success for
        // bytes the file system has no room for. With 64k there is space for at most 16 blocks of
        // 4096 bytes, so the loop ends soon.
        while (filler.write(block) == block.size() && filler.flush())
            ;
    }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_why;
};

TEST_F(PreferencesStoreTest, AFullDiskLeavesTheFileWholeAndEveryWriteSaysSo)
{
    // The order matters: the mount comes first, since it would hide a file already in the folder;
    // the preferences are written while there is still room; then the rest is filled.
    SmallDisk disk(QFileInfo(path()).absolutePath());
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    writeFile(R"({"desktop.folders":"[\"/home/ada/Ablage\"]","desktop.session":"s"})");
    const QByteArray before = readFile();
    disk.fill();

    PreferencesStore store(path());
    await(store.open());
    testing::internal::CaptureStderr();
    // Small writes too: a buffered device would find out only at its close, after the rename.
    for (const QString &value : {QStringLiteral("8"), QString(100000, u'x')}) {
        // Caught by hand rather than with EXPECT_THROW, because the reason and the message shown
        // to the user are checked as well.
        try {
            await(store.writeText(QStringLiteral("transfers"), value));
            ADD_FAILURE() << "a write to a full disk succeeded";
        } catch (const LocalFileException &failure) {
            EXPECT_EQ(failure.reason(), LocalFileException::Reason::DiskFull);
            EXPECT_EQ(FailureMessage::technical(std::make_exception_ptr(failure)),
                      QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: kein Speicherplatz frei."));
        }
    }
    // A removal needs free space too, because the new content is written to a temporary file
    // before it takes the old one's place.
    EXPECT_THROW(await(store.remove(QStringLiteral("session"))), LocalFileException);
    // Ends the capture and drops the text. googletest allows one capture of stderr at a time, so
    // leaving it open would break the next test that starts one.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(), before);
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("preferences.json.??????")}, QDir::Files),
              QStringList())
        << "no temporary is left";
}

TEST_F(PreferencesStoreTest, TwoProgramsOnOneFileKeepEachOthersChangesAndHearOfThem)
{
    writeFile(R"({"desktop.a":"1","other":true})");
    PreferencesStore window(path());
    PreferencesStore cli(path());
    await(window.open());
    await(cli.open());
    QSignalSpy heardByWindow(&window, &PreferencesStore::changedOnDisk);
    QSignalSpy heardByCli(&cli, &PreferencesStore::changedOnDisk);

    await(cli.writeText("b", QStringLiteral("2")));
    // The window's copy is stale: its write adds its own key and leaves the other's.
    await(window.writeText("c", QStringLiteral("3")));
    EXPECT_EQ(readFile(), QByteArray(R"({"desktop.a":"1","other":true,"desktop.b":"2","desktop.c":"3"})"));
    EXPECT_EQ(window.readText("b"), QStringLiteral("2"));
    ASSERT_EQ(heardByWindow.size(), 1);
    // The signal names the key the other program changed, not the window's own c. Taking the entry
    // out empties the spy, so the next count starts from zero.
    EXPECT_EQ(heardByWindow.takeFirst().at(0).toStringList(), QStringList({"b"}));

    // A removal by one program, and a change of a value the other also holds.
    await(cli.remove("a"));
    await(cli.writeFlag("flag", true));
    await(window.refresh());
    EXPECT_FALSE(window.readText("a"));
    EXPECT_EQ(window.readFlag("flag"), true);
    ASSERT_EQ(heardByWindow.size(), 1);
    QStringList keys = heardByWindow.takeFirst().at(0).toStringList();
    // Sorted because the order of keys within one signal is not part of what is tested.
    keys.sort();
    EXPECT_EQ(keys, QStringList({"a", "flag"}));
    // Nothing changed since: a refresh reads nothing and says nothing.
    await(window.refresh());
    EXPECT_EQ(heardByWindow.size(), 0);

    // A burst from both at once: every value reaches the file.
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < 10; ++i) {
        writes.push_back(window.writeText(QStringLiteral("w%1").arg(i), QString::number(i)));
        writes.push_back(cli.writeText(QStringLiteral("c%1").arg(i), QString::number(i)));
    }
    for (auto &write : writes)
        await(std::move(write));
    PreferencesStore reopened(path());
    await(reopened.open());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(reopened.readText(QStringLiteral("w%1").arg(i)), QString::number(i));
        EXPECT_EQ(reopened.readText(QStringLiteral("c%1").arg(i)), QString::number(i));
    }
    EXPECT_EQ(reopened.readText("b"), QStringLiteral("2"));
    EXPECT_EQ(reopened.readText("c"), QStringLiteral("3"));
}

TEST_F(PreferencesStoreTest, FileAndFolderArePrivateAndStaleTemporaryFilesGo)
{
    writeFile(R"({"desktop.k":"v"})");
    const QString folder = QFileInfo(path()).absolutePath();
    const auto makeTemporary = [&](const QString &name, int secondsAgo) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"desktop.k\":");
        // Flushed before the time is set: bytes written later, at the close, would move the
        // modification time back to now and the file would no longer look old.
        file.flush();
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    };
    makeTemporary("preferences.json.a1B2c3", 600); // left by a kill at the rename
    makeTemporary("preferences.json.Zz9Yy8", 0);   // a rewrite of another process, still under way
    makeTemporary("preferences.json.bak", 600);    // not ours

    PreferencesStore store(path());
    await(store.open());
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    // A leftover goes when it has both a six-character suffix and some age. Of the three, a1B2c3
    // has both, Zz9Yy8 is too new, and bak has the wrong suffix although it is 600 seconds old.
    EXPECT_EQ(left, QStringList({"preferences.json", "preferences.json.Zz9Yy8", "preferences.json.bak"}));

    await(store.writeText("k", QStringLiteral("w")));
    // The mask 0x7077 takes in Qt's owner, group and other bits and leaves out 0x0700, the bits
    // for the current user, which would repeat the owner's. What remains must be 0600 for the file
    // and 0700 for the folder.
    EXPECT_EQ(QFileInfo(path()).permissions() & QFileDevice::Permissions(0x7077), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QFileInfo(folder).permissions() & QFileDevice::Permissions(0x7077),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(PreferencesStoreTest, NumbersOutsideADoubleStillWriteAFileThatOpens)
{
    writeFile(R"({"other.big":1e400,"other.small":-7777777777777777e7771,"other.zero":{"z":0e770},"desktop.k":"v"})");
    {
        PreferencesStore store(path());
        await(store.open());
        await(store.writeText("k", QStringLiteral("w")));
    }
    PreferencesStore reopened(path());
    EXPECT_NO_THROW(await(reopened.open())) << readFile().constData();
    EXPECT_EQ(reopened.readText("k"), QStringLiteral("w"));
    // JSON has no infinity, so a number too large for a double is written as the largest finite
    // one; otherwise the file could not be opened again. A zero stays zero whatever its exponent.
    EXPECT_TRUE(readFile().contains(R"("other.big":1.7976931348623157E308)")) << readFile().constData();
    EXPECT_TRUE(readFile().contains(R"("other.zero":{"z":0E0})")) << readFile().constData();
}

TEST(PreferencesStoreWithoutFolder, WritesStayInMemoryWithTheirOwnLine)
{
    PreferencesStore store(std::nullopt);
    await(store.open());
    testing::internal::CaptureStderr();
    // With no path the write completes normally and just prints its line, unlike a write that
    // fails on disk, which throws.
    await(store.writeFlag("f", true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to determine where to write preferences.\n");
    EXPECT_EQ(store.readFlag("f"), true);
}

TEST(PreferencesLocation, SanitizesFolderNames)
{
    // Characters such as < or a tab become one underscore each, and names are cut to 255
    // characters. Trailing spaces go first, then trailing dots, once: "name. . " becomes "name. ."
    // and then "name. ", whose last space stays.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"app.vellumix", "app.vellumix"},
        {"Vellumix", "Vellumix"},
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {QStringLiteral("tab\there"), "tab_here"},
        {"name. . ", "name. "},
        {"dots...", "dots"},
        {"trailing   ", "trailing"},
        {QString(300, u'x'), QString(255, u'x')},
        {"   ", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PreferencesLocation::sanitizeFolderName(c.in), c.out) << qPrintable(c.in);
}

TEST(PreferencesLocation, FilePathJoinsCompanyAndProductBelowRoamingData)
{
    // Stands in for the system's folders with a root the test can change. The product name shows
    // that parts are sanitized before joining: in "Vellu:mix." the colon turns into an underscore
    // and the last dot is dropped.
    struct Folders final : KnownFolders {
        std::optional<QString> root;
        std::optional<QString> roamingAppData() const override { return root; }
        QString companyName() const override { return QStringLiteral("app.vellumix"); }
        QString productName() const override { return QStringLiteral("Vellu:mix."); }
    } folders;
    folders.root = QStringLiteral("/home/u/.local/share");
    EXPECT_EQ(PreferencesLocation::filePath(folders),
              QStringLiteral("/home/u/.local/share/app.vellumix/Vellu_mix/preferences.json"));
    // Without a root there is no path at all, rather than a relative one made of the company and
    // product names.
    folders.root.reset();
    EXPECT_FALSE(PreferencesLocation::filePath(folders));
}

} // namespace
