/*
 * Checks the scan that turns a local folder into the sorted entries of a sync run, together with
 * the rules around it: skipped names and their notices, content hashes, the choice between two
 * cloud files and MIME types. The scan cases build a real tree in a temporary folder, then scan it
 * through VellumixFileStore or call LocalScanner::walk and pass its result to
 * LocalScanner::toEntries. POSIX calls set up what needs exact control, such as names that are not
 * UTF-8, file times and access rights. The rules that need no tree are checked with tables of
 * input and expected answer.
 */
#include "models/remote_cloud_file.h"
#include "platform/preferences_store.h"
#include "sync/local_scanner.h"
#include "services/vellumix_file_store.h"
#include "sync/run_lookups.h"
#include "support/async.h"
#include "support/fake_cloud.h"
#include "platform/local_folder_entry.h"
#include "sync/skip_notice.h"
#include "sync/cloud_path.h"
#include "utils/date_time_text.h"
#include "utils/mime_types.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Creates missing parent folders first, so a case can name nested files in any order. An existing
// file is overwritten. A failed open ends just this helper; the test itself goes on with the
// failure recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Each test gets its own temporary folder and store. The store is built from m_preferences and
// m_cloud, so both have to stay declared above it.
class LocalScanTest : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QList<VellumixFile> scan(const QString &prefix)
    {
        // The prefix is cleaned first, so "/Docs/" yields paths that start with "Docs/", and an
        // empty prefix yields paths without a leading slash.
        return await(m_store.scanLocalFiles(m_dir.path(), CloudPath::cleanCloudPrefix(prefix)));
    }
    // The walk and the entries of this folder below "Docs", as the run makes them with the index `known`.
    QList<VellumixFile> entriesWith(const QList<VellumixFile> &known) const
    {
        return LocalScanner::toEntries(LocalScanner::walk(m_dir.path() + u'/'), QStringLiteral("Docs"), known).entries;
    }
    static QStringList pathsOf(const QList<VellumixFile> &entries)
    {
        QStringList paths;
        for (const auto &entry : entries)
            paths.append(entry.relativePath);
        return paths;
    }

    QTemporaryDir m_dir;
    PreferencesStore m_preferences{std::nullopt};
    FakeCloud m_cloud;
    VellumixFileStore m_store{m_preferences, m_cloud};
};

TEST_F(LocalScanTest, KeepsOnlyRegularNonEmptyFilesWithSyncableNames)
{
    writeFile(path("a.txt"), "abc");
    writeFile(path(".hidden"), "12345");
    writeFile(path("Thumbs.db"), "x");
    writeFile(path("report.PART"), "x");
    writeFile(path("x.crdownload"), "x");
    writeFile(path("y.Temp"), "x");
    writeFile(path("z.tmp"), "x");
    writeFile(path("empty.txt"), "");
    writeFile(path("sub/b.pdf"), "0123456789");
    // A leading dot rules out a file such as .hidden, but not the files inside a folder whose name
    // starts with one.
    writeFile(path(".git/config"), "[core]");
    // Links are passed over whether they lead to a file or a folder; otherwise a.txt and sub/b.pdf
    // would each turn up twice.
    ASSERT_TRUE(QFile::link(path("a.txt"), path("link.txt")));
    ASSERT_TRUE(QFile::link(path("sub"), path("linked-folder")));

    const QList<VellumixFile> entries = scan(QStringLiteral("/Docs/"));
    QStringList paths;
    for (const auto &entry : entries)
        paths.append(entry.relativePath);
    // The endings of unfinished downloads are matched without regard to case, so report.PART and
    // y.Temp go as well as z.tmp.
    EXPECT_EQ(paths, QStringList({"Docs/.git/config", "Docs/a.txt", "Docs/sub/b.pdf"}));

    ASSERT_EQ(entries.size(), 3);
    const VellumixFile &pdf = entries[2];
    // The id is derived from the cloud path, not from the place on disk.
    EXPECT_EQ(pdf.id, VellumixFile::stableId(QStringLiteral("Docs/sub/b.pdf")));
    EXPECT_EQ(pdf.name, QStringLiteral("b.pdf"));
    EXPECT_EQ(pdf.localPath, QDir::toNativeSeparators(path("sub/b.pdf")));
    EXPECT_EQ(pdf.sizeBytes, 10);
    EXPECT_EQ(pdf.modifiedAt, QFileInfo(path("sub/b.pdf")).lastModified());
    EXPECT_EQ(pdf.mimeType, QStringLiteral("application/pdf"));
    // The scan looks at the disk alone, so the cloud side of an entry stays unset.
    EXPECT_FALSE(pdf.cloudFileId);
    EXPECT_EQ(pdf.cloudSizeBytes, 0);
    // The name "config" has no extension to look up, so the entry gets the general binary type.
    EXPECT_EQ(entries[0].mimeType, QStringLiteral("application/octet-stream"));

    EXPECT_EQ(scan(QString())[2].relativePath, QStringLiteral("sub/b.pdf"));
}

// The entries come sorted by cloud path and share the texts of every known file, whether the walk's order
// already is that order or the names order differently on disk.
TEST_F(LocalScanTest, EntriesAreSortedByCloudPathAndFindEveryKnownFileWhateverTheNames)
{
    // The names are chosen so that walking folder by folder and sorting whole paths give different
    // orders. '-', '.', '/' and '0' follow each other in ASCII, which puts "a-b/y.txt" before
    // "a.txt", that before "a/0", and "ab" after them all.
    const QStringList names = {
        QStringLiteral("a.txt"),     QStringLiteral("a/x.txt"),   // '.' before '/': the file before the folder
        QStringLiteral("a-b/y.txt"), QStringLiteral("a/z/w.txt"), // "a-b/" before "a/"
        QStringLiteral("ab"),        QStringLiteral("a/0"),
        QStringLiteral("B.txt"),     QStringLiteral("b.txt"),     QStringLiteral("\u00C4.txt"),
        // UTF-8 bytes put the first after the second, UTF-16 units the other way round.
        QStringLiteral("\U0001F600.txt"), QStringLiteral("\uFF01.txt"),
        QStringLiteral("back\\slash/x\\y.txt"),
    };
    QStringList expected;
    for (const QString &name : names) {
        writeFile(path(name), "1");
        expected.append(QStringLiteral("Docs/") + QString(name).replace(u'\\', u'/'));
    }
    // QString compares UTF-16 units: the emoji starts with 0xD83D and so comes before U+FF01. The
    // scan has to return this order, not that of the UTF-8 bytes.
    std::sort(expected.begin(), expected.end());

    const QList<VellumixFile> alone = entriesWith({});
    EXPECT_EQ(pathsOf(alone), expected);

    // With six of the twelve entries known, the search has to step over files the index lacks and
    // still find the next known one.
    QList<VellumixFile> everySecond;
    for (qsizetype i = 0; i < alone.size(); i += 2)
        everySecond.append(alone[i]);
    for (const QList<VellumixFile> &known : {alone, everySecond}) {
        const QList<VellumixFile> entries = entriesWith(known);
        EXPECT_EQ(entries, alone);
        for (const VellumixFile &entry : entries) {
            const auto same = std::find_if(known.cbegin(), known.cend(),
                                           [&](const VellumixFile &k) { return k.relativePath == entry.relativePath; });
            const bool isKnown = same != known.cend();
            // Equal QStrings may hold separate copies of their text, so equality cannot show
            // sharing. Equal data pointers can, and constData does not detach the string. isKnown
            // is tested first because `same` may be the end iterator.
            const bool shared = isKnown && entry.localPath.constData() == same->localPath.constData()
                && entry.id.constData() == same->id.constData();
            EXPECT_EQ(shared, isKnown) << qPrintable(entry.relativePath);
        }
    }
}

// A scan shares the texts of the files the index knows, and must give exactly the entries it gives alone:
// known entries that differ in a text, or come unsorted, leave those texts as the scan found them.
TEST_F(LocalScanTest, EntriesAreTheSameWithOrWithoutKnownFilesWhoseTextsTheyShare)
{
    writeFile(path("a.txt"), "abc");
    writeFile(path("v1.2/README"), "x");
    writeFile(path("Ordner/Übersicht.pdf"), "12");
    writeFile(path("back\\slash/x\\y.txt"), "1"); // more parts of a cloud path than local folders
    const QString folder = m_dir.path() + u'/';
    const QList<VellumixFile> alone = entriesWith({});
    EXPECT_EQ(pathsOf(alone), QStringList({"Docs/Ordner/Übersicht.pdf", "Docs/a.txt", "Docs/back/slash/x/y.txt", "Docs/v1.2/README"}));
    ASSERT_EQ(alone.size(), 4);
    EXPECT_EQ(alone[0].localPath, QDir::toNativeSeparators(path("Ordner/Übersicht.pdf")));
    EXPECT_EQ(pathsOf(LocalScanner::toEntries(LocalScanner::walk(folder), QString()).entries), QStringList({"Ordner/Übersicht.pdf", "a.txt", "back/slash/x/y.txt", "v1.2/README"}));
    // The dot in the folder name "v1.2" must not be taken for the start of an extension.
    EXPECT_EQ(alone[3].mimeType, QStringLiteral("application/octet-stream"));

    // The paths stay equal, so these entries are still found, but none of their other texts may
    // reach the result. Changing them leaves `alone` untouched, because a QString detaches on
    // write.
    QList<VellumixFile> differing = alone;
    for (VellumixFile &entry : differing) {
        entry.id += u'0';
        entry.name += u'0';
        entry.localPath += u'0';
        entry.mimeType = QStringLiteral("text/other");
    }
    // A reversed index may cost the sharing, but never the correctness of the entries.
    QList<VellumixFile> unsorted = alone;
    std::reverse(unsorted.begin(), unsorted.end());
    const struct {
        const char *name;
        QList<VellumixFile> known;
        bool shared;
    } cases[] = {
        {"the same entries", alone, true},
        {"entries that differ in every text but the path", differing, false},
        {"the same entries unsorted", unsorted, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<VellumixFile> entries = entriesWith(c.known);
        EXPECT_EQ(entries, alone);
        ASSERT_EQ(entries.size(), alone.size());
        // The first entry stands for the list here; the test above checks the sharing entry by
        // entry.
        const bool shared = entries[0].localPath.constData() == alone[0].localPath.constData()
            && entries[0].id.constData() == alone[0].id.constData();
        EXPECT_EQ(shared, c.shared);
    }
}

TEST_F(LocalScanTest, ModificationTimeIsTheFloorMillisecondAlsoBefore1970)
{
    struct Case {
        timespec time;
        qint64 msecs;
    };
    // The nanoseconds count forward even before 1970, so {-2, 500'700'000} is -2 s plus 500.7 ms,
    // or -1499.3 ms. Rounding down gives -1500, where cutting toward zero would give -1499.
    const Case cases[] = {
        {{1709647629, 120'999'999}, 1709647629'120},
        {{-2, 500'700'000}, -1'500}, // -1.4993 s lies in the millisecond that starts at -1.500 s
        {{-1, 0}, -1'000},
    };
    writeFile(path("a.txt"), "abc");
    for (const Case &c : cases) {
        // utimensat takes the access time first and the modification time second; the scan is
        // checked against the second.
        const timespec times[2] = {c.time, c.time};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path("a.txt")).constData(), times, 0), 0);
        const QList<VellumixFile> entries = scan(QString());
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].modifiedAt.toMSecsSinceEpoch(), c.msecs);
        // The change key joins size and time, here the 3 bytes of "abc" and the milliseconds. A
        // time rounded differently would make an unchanged file look changed.
        EXPECT_EQ(entries[0].changeKey(), QStringLiteral("3:%1").arg(c.msecs));
        // The stored form stays local time whatever zone the scan keeps in memory.
        EXPECT_EQ(entries[0].toJson().at("modifiedAt").as_string(),
                  DateTimeText::format(QDateTime::fromMSecsSinceEpoch(c.msecs, Qt::LocalTime)).toStdString());
    }
}

// A file by its name's raw bytes, which need not be UTF-8.
void writeRawName(const QByteArray &path, const QByteArray &bytes)
{
    // Opened with the bytes as given, since a QString holds UTF-16 and a lone \xE9 would not
    // survive the way through it.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// Names that cannot become a cloud path of their own are left out and named, never uploaded under a
// stand-in: a name that is not UTF-8, and every file of a group that would share one cloud path.
TEST_F(LocalScanTest, NamesThatAreNotTextOrShareACloudPathAreLeftOutAndNamed)
{
    // Kept as bytes so that names which are not UTF-8 can be appended unchanged.
    const QByteArray root = QFile::encodeName(m_dir.path()) + '/';
    writeFile(path("ok.txt"), "fine");
    writeRawName(root + "caf\xE9.txt", "latin-1 name");
    writeRawName(root + ".versteckt\xE9", "hidden: passed over silently as ever");
    writeRawName(root + "leer\xE9.txt", "");
    // The folder is named once in the notices, and the file inside it gets no notice of its own.
    ASSERT_EQ(::mkdir((root + "d\xFCr").constData(), 0755), 0);
    writeRawName(root + "d\xFCr/innen.txt", "below a folder that is not text");
    // On Linux a backslash is an ordinary character in a name, but it becomes a slash in the cloud
    // path. This file and the next would both be "Docs/x/y.txt", so both are left out.
    writeFile(path("x/y.txt"), "the folder's");
    writeFile(path("x\\y.txt"), "the backslash's");
    writeFile(path("a.txt"), "plain");
    writeFile(path("\\a.txt"), "a leading backslash drops an empty part");
    writeFile(path("Unter/b.txt"), "unique");

    const QString folder = QDir::toNativeSeparators(m_dir.path() + u'/');
    const LocalScanner::Scanned scanned = LocalScanner::toEntries(LocalScanner::walk(m_dir.path()), QStringLiteral("Docs"));
    EXPECT_EQ(pathsOf(scanned.entries), QStringList({"Docs/Unter/b.txt", "Docs/ok.txt"}));
    const QString notText = QStringLiteral("Die lokale Datei „%1caf\\xE9.txt“ wurde übersprungen, weil ihr Name kein gültiges UTF-8 ist.");
    const QString folderNotText = QStringLiteral("Der lokale Ordner „%1d\\xFCr“ wurde übersprungen, weil sein Name kein gültiges UTF-8 ist.");
    const QString shared = QStringLiteral("Die lokale Datei „%1“ wurde übersprungen, weil eine andere lokale Datei denselben Cloud-Pfad „%2“ ergibt.");
    // Six notices: one for the file name, one for the folder name and one for each of the four
    // files that share a path. The hidden and the empty file get none, as they would not be synced
    // under a readable name either.
    QStringList expected = {
        notText.arg(folder),
        folderNotText.arg(folder),
        shared.arg(folder + "\\a.txt", "Docs/a.txt"),
        shared.arg(folder + "a.txt", "Docs/a.txt"),
        shared.arg(folder + "x/y.txt", "Docs/x/y.txt"),
        shared.arg(folder + "x\\y.txt", "Docs/x/y.txt"),
    };
    QStringList skipped = scanned.skipped;
    // Both lists are sorted, so the test does not depend on the order in which the notices arise.
    std::sort(skipped.begin(), skipped.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(skipped, expected);
}

TEST(LocalNames, TextAndHowANameThatIsNotIsShown)
{
    // Each byte that does not belong to valid UTF-8 is shown as \x and two capital hex digits,
    // while valid characters stay as they are. "cut\xE2\x82" lacks the last byte of a three-byte
    // character, and "\x80lead" starts with a byte that can only continue one.
    const std::tuple<const char *, bool, const char *> cases[] = {
        {"plain.txt", true, "plain.txt"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80.txt", true, "caf\xC3\xA9 \xF0\x9F\x98\x80.txt"},
        {"caf\xE9.txt", false, "caf\\xE9.txt"},
        {"\xC0\xAF", false, "\\xC0\\xAF"},                   // an overlong "/"
        {"\xED\xA0\x80", false, "\\xED\\xA0\\x80"},          // a surrogate
        {"\xF4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"}, // above U+10FFFF
        {"cut\xE2\x82", false, "cut\\xE2\\x82"},
        {"\x80lead", false, "\\x80lead"},
        {"zeile\nneu", true, "zeile\\x0Aneu"}, // text, but shown without breaking the line
    };
    for (const auto &[name, isText, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(LocalFolderEntry::isTextName(std::filesystem::path(name)), isText);
        EXPECT_EQ(LocalFolderEntry::shownName(std::filesystem::path(name)), std::string(shown));
    }
}

TEST(SkipNoticeText, NamesTheFirstTenAndCountsTheRest)
{
    const auto sentence = [](int i) { return QStringLiteral("Satz %1.").arg(i); };
    const auto notice = [&](int cloud, int local) {
        SkipNotice n;
        for (int i = 0; i < cloud; ++i)
            n.add(SkipNotice::Side::Cloud, sentence(i));
        // Local sentences are numbered on from the cloud ones, so the expected texts also show the
        // order in which they were added.
        for (int i = 0; i < local; ++i)
            n.add(SkipNotice::Side::Local, sentence(cloud + i));
        return n.message();
    };
    // Without an entry there is no message, and a single entry is told by its sentence alone. From
    // two on, a count comes first, worded for cloud, local or mixed entries.
    EXPECT_EQ(notice(0, 0), std::nullopt);
    EXPECT_EQ(notice(1, 0), QStringLiteral("Satz 0."));
    EXPECT_EQ(notice(0, 1), QStringLiteral("Satz 0."));
    EXPECT_EQ(notice(2, 0), QStringLiteral("2 Cloud-Dateien wurden übersprungen. Satz 0. Satz 1."));
    EXPECT_EQ(notice(0, 2), QStringLiteral("2 lokale Einträge wurden übersprungen. Satz 0. Satz 1."));
    EXPECT_EQ(notice(1, 1), QStringLiteral("2 Einträge wurden übersprungen. Satz 0. Satz 1."));
    EXPECT_EQ(notice(10, 0), QStringLiteral("10 Cloud-Dateien wurden übersprungen. Satz 0. Satz 1. Satz 2. Satz 3. "
                                            "Satz 4. Satz 5. Satz 6. Satz 7. Satz 8. Satz 9."));
    // Nine and two make eleven: ten sentences are shown and the last is merely counted.
    EXPECT_EQ(notice(9, 2), QStringLiteral("11 Einträge wurden übersprungen. Satz 0. Satz 1. Satz 2. Satz 3. "
                                           "Satz 4. Satz 5. Satz 6. Satz 7. Satz 8. Satz 9. … und 1 weitere."));

    // One sentence met twice (two listing entries with one path) counts once.
    SkipNotice twice;
    twice.add(SkipNotice::Side::Cloud, sentence(1));
    twice.add(SkipNotice::Side::Cloud, sentence(1));
    // An empty sentence is not kept either, so one sentence remains of three calls.
    twice.add(SkipNotice::Side::Cloud, QString());
    EXPECT_EQ(twice.sentences(), QStringList({sentence(1)}));

    // Fifty thousand entries: added and told in well under a second, not in minutes, and shown in a line
    // a person can read.
    QElapsedTimer timer;
    timer.start();
    SkipNotice many;
    // Comparing each new sentence with all earlier ones would take about 1.25 billion comparisons
    // for 50,000 entries, so duplicates have to be found in a faster way.
    for (int i = 0; i < 50000; ++i)
        many.add(SkipNotice::Side::Cloud, QStringLiteral("Die Cloud-Datei „Ordner/datei-%1.txt“ wurde übersprungen, weil ihr Pfad leere Namen enthält.").arg(i));
    const QString text = many.message().value_or(QString());
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(text.startsWith(QStringLiteral("50.000 Cloud-Dateien wurden übersprungen. Die Cloud-Datei „Ordner/datei-0.txt“")));
    // Of 50,000 sentences ten are shown, which leaves 49,990, written with the German thousands
    // point.
    EXPECT_TRUE(text.endsWith(QStringLiteral("„Ordner/datei-9.txt“ wurde übersprungen, weil ihr Pfad leere Namen enthält. … und 49.990 weitere.")));
    EXPECT_LT(text.size(), 2000);
    // The message is shortened, the list behind it is not.
    EXPECT_EQ(many.sentences().size(), 50000);
}

// Runs `work` without the power to read every file: as it is for an ordinary user, and in a child process
// that gives up root for the "nobody" account when the tests run as root. Answers what `work` answers.
int runWithoutPrivileges(const QString &tree, const std::function<int()> &work)
{
    if (geteuid() != 0)
        return work();
    // The account must be able to reach and read the tree itself; the cases take rights away below it.
    // Ancestors only gain the right to pass through, nothing else of theirs changes.
    for (QString folder = tree; folder != QDir::rootPath(); folder = QFileInfo(folder).absolutePath()) {
        // The temporary folder is open to its owner alone, so the other account could not enter it
        // otherwise. The present mode is read first and the new bits are added to it; just the
        // tree itself also gains the right to be listed.
        struct stat info{};
        const QByteArray name = QFile::encodeName(folder);
        if (::stat(name.constData(), &info) == 0)
            ::chmod(name.constData(), (info.st_mode & 07777) | S_IXOTH | (folder == tree ? S_IROTH : 0));
    }
    // Root rights cannot be taken back once given up, so the child drops them and the parent keeps
    // its own for restoring modes and cleaning up.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first, because after setuid the process may no longer do it. 99
        // means the rights could not be dropped. The child leaves with _exit, so its copies of the
        // fixture are not destroyed and the temporary folder stays in place for the parent.
        const int code = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? work() : 99;
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 98 stands for a child that did not exit normally. An exit status carries just eight bits, so
    // `work` should answer small numbers other than 98 and 99.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(LocalScanTest, WhatCannotBeLookedAtFailsTheScanNamingIt)
{
    // 0 the scan failed naming the place, 1 it did not fail, 2 it failed without naming it.
    const auto scanFails = [&](const QByteArray &named) {
        // The outcome travels as a number, because a failure recorded by an EXPECT in the child
        // process would not reach the parent.
        return runWithoutPrivileges(m_dir.path(), [&] {
            try {
                LocalScanner::walk(m_dir.path());
            } catch (const std::filesystem::filesystem_error &error) {
                if (QByteArray(error.what()).contains(named))
                    return 0;
                std::fprintf(stderr, "%s\n", error.what());
                return 2;
            }
            return 1;
        });
    };
    struct Case {
        const char *name;
        mode_t mode; // of the folder "locked"
        QByteArray named;
    };
    // Mode 0 stops the walk at the folder itself. Mode 0444 allows reading the names but not
    // reaching the files, so there the error has to name the file.
    const Case cases[] = {
        {"a folder that cannot be listed", 0, "locked"},
        // Listed, but not searchable: the names arrive, their status cannot be read.
        {"a file whose status cannot be read", 0444, "locked/a.txt"},
    };
    writeFile(path("locked/a.txt"), "abc");
    writeFile(path("open.txt"), "fine");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(QFile::encodeName(path("locked")).constData(), c.mode), 0);
        // An EXPECT rather than an ASSERT, so the rights are restored below even after a failure.
        // The next case and the removal of the temporary folder need them.
        EXPECT_EQ(scanFails(c.named), 0);
        ::chmod(QFile::encodeName(path("locked")).constData(), 0755);
    }
    // With the rights back, the same tree scans.
    EXPECT_EQ(scan(QString()).size(), 2);
}

TEST_F(LocalScanTest, ContentHashStreamsLargeFiles)
{
    // The odd 17 bytes make the last block a partial one when the file is read in blocks of a
    // power of two.
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, a prime, so blocks of a power of two differ from their
    // neighbours, and one lost or swapped changes the hash.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7919 % 251);
    writeFile(path("big.bin"), bytes);
    EXPECT_EQ(await(m_store.contentHash(path("big.bin"))),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
    // An empty file has a hash like any other, whereas a missing one throws.
    writeFile(path("empty"), "");
    EXPECT_EQ(await(m_store.contentHash(path("empty"))), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_THROW(await(m_store.contentHash(path("missing"))), std::runtime_error);
}

TEST(CloudPathRules, PreferRemote)
{
    // A null date leaves updatedAt unset, which stands for a cloud file without a known time.
    auto remote = [](qint64 size, const char *updatedAt) {
        RemoteCloudFile file;
        file.sizeBytes = size;
        if (updatedAt)
            file.updatedAt = QDateTime::fromString(QString::fromLatin1(updatedAt), Qt::ISODate);
        return file;
    };
    // Each row asks whether the first file should replace the second. Content beats an empty file
    // even when it is older: 5 bytes from 1 January win over 0 bytes from 2 January. After that
    // the newer date wins, and a date wins over none. In a tie the current file stays, and 5 bytes
    // against 3 make no difference.
    const std::tuple<RemoteCloudFile, RemoteCloudFile, bool> cases[] = {
        {remote(1, "2024-01-02T00:00:00Z"), remote(1, nullptr), true},
        {remote(1, nullptr), remote(1, "2024-01-02T00:00:00Z"), false},
        {remote(1, "2024-01-02T00:00:00Z"), remote(1, "2024-01-01T00:00:00Z"), true},
        {remote(1, "2024-01-01T00:00:00Z"), remote(1, "2024-01-01T00:00:00Z"), false},
        {remote(5, "2024-01-01T00:00:00Z"), remote(0, "2024-01-02T00:00:00Z"), true},
        {remote(5, nullptr), remote(0, nullptr), true},
        {remote(0, nullptr), remote(0, nullptr), false},
        {remote(5, nullptr), remote(3, nullptr), false},
    };
    int row = 0;
    for (const auto &[candidate, current, expected] : cases)
        EXPECT_EQ(RunLookups::preferRemote(candidate, current), expected) << "row " << row++;
}

TEST(MimeTypes, LooksUpTheLastExtensionOnly)
{
    // Case does not matter, and "a.tar.gz" is judged by "gz" alone. A dot in a folder name, a dot
    // at the very end and an unknown extension all give nullopt, which leaves the fallback type to
    // the caller.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"/x/a.pdf", QStringLiteral("application/pdf")},
        {"/x/a.PDF", QStringLiteral("application/pdf")},
        {"photo.jpeg", QStringLiteral("image/jpeg")},
        {"notes.txt", QStringLiteral("text/plain")},
        {"brief.docx", QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {"a.tar.gz", QStringLiteral("application/gzip")},
        {"Makefile", std::nullopt},
        {"/x.y/README", std::nullopt},
        {"trailing.", std::nullopt},
        {"a.unknownextension", std::nullopt},
    };
    for (const auto &[path, type] : cases)
        EXPECT_EQ(MimeTypes::forPath(QString::fromUtf8(path)), type) << path;
}

} // namespace
