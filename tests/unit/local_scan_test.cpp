#include "models/remote_cloud_file.h"
#include "platform/preferences_store.h"
#include "services/local_scanner.h"
#include "services/vellumix_file_store.h"
#include "support/async.h"
#include "support/fake_cloud.h"
#include "utils/date_time_text.h"
#include "utils/mime_types.h"

#include <QCryptographicHash>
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

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class LocalScanTest : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QList<VellumixFile> scan(const QString &prefix)
    {
        return await(m_store.scanLocalFiles(m_dir.path(), VellumixFileStore::cleanCloudPrefix(prefix)));
    }
    // The walk and the entries of this folder below "Docs", as the run makes them with the index `known`.
    QList<VellumixFile> entriesWith(const QList<VellumixFile> &known) const
    {
        return LocalScanner::toEntries(LocalScanner::walk(m_dir.path() + u'/'), QStringLiteral("Docs"), known);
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
    writeFile(path(".git/config"), "[core]");
    ASSERT_TRUE(QFile::link(path("a.txt"), path("link.txt")));
    ASSERT_TRUE(QFile::link(path("sub"), path("linked-folder")));

    const QList<VellumixFile> entries = scan(QStringLiteral("/Docs/"));
    QStringList paths;
    for (const auto &entry : entries)
        paths.append(entry.relativePath);
    EXPECT_EQ(paths, QStringList({"Docs/.git/config", "Docs/a.txt", "Docs/sub/b.pdf"}));

    ASSERT_EQ(entries.size(), 3);
    const VellumixFile &pdf = entries[2];
    EXPECT_EQ(pdf.id, VellumixFile::stableId(QStringLiteral("Docs/sub/b.pdf")));
    EXPECT_EQ(pdf.name, QStringLiteral("b.pdf"));
    EXPECT_EQ(pdf.localPath, QDir::toNativeSeparators(path("sub/b.pdf")));
    EXPECT_EQ(pdf.sizeBytes, 10);
    EXPECT_EQ(pdf.modifiedAt, QFileInfo(path("sub/b.pdf")).lastModified());
    EXPECT_EQ(pdf.mimeType, QStringLiteral("application/pdf"));
    EXPECT_FALSE(pdf.cloudFileId);
    EXPECT_EQ(pdf.cloudSizeBytes, 0);
    EXPECT_EQ(entries[0].mimeType, QStringLiteral("application/octet-stream"));

    EXPECT_EQ(scan(QString())[2].relativePath, QStringLiteral("sub/b.pdf"));
}

// The entries come sorted by cloud path and share the texts of every known file, whether the walk's order
// already is that order or the names order differently on disk.
TEST_F(LocalScanTest, EntriesAreSortedByCloudPathAndFindEveryKnownFileWhateverTheNames)
{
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
    std::sort(expected.begin(), expected.end());

    const QList<VellumixFile> alone = entriesWith({});
    EXPECT_EQ(pathsOf(alone), expected);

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
    EXPECT_EQ(pathsOf(LocalScanner::toEntries(LocalScanner::walk(folder), QString())), QStringList({"Ordner/Übersicht.pdf", "a.txt", "back/slash/x/y.txt", "v1.2/README"}));
    EXPECT_EQ(alone[3].mimeType, QStringLiteral("application/octet-stream"));

    QList<VellumixFile> differing = alone;
    for (VellumixFile &entry : differing) {
        entry.id += u'0';
        entry.name += u'0';
        entry.localPath += u'0';
        entry.mimeType = QStringLiteral("text/other");
    }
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
    const Case cases[] = {
        {{1709647629, 120'999'999}, 1709647629'120},
        {{-2, 500'700'000}, -1'500}, // -1.4993 s lies in the millisecond that starts at -1.500 s
        {{-1, 0}, -1'000},
    };
    writeFile(path("a.txt"), "abc");
    for (const Case &c : cases) {
        const timespec times[2] = {c.time, c.time};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path("a.txt")).constData(), times, 0), 0);
        const QList<VellumixFile> entries = scan(QString());
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].modifiedAt.toMSecsSinceEpoch(), c.msecs);
        EXPECT_EQ(entries[0].changeKey(), QStringLiteral("3:%1").arg(c.msecs));
        // The stored form stays local time whatever zone the scan keeps in memory.
        EXPECT_EQ(entries[0].toJson().at("modifiedAt").as_string(),
                  DateTimeText::format(QDateTime::fromMSecsSinceEpoch(c.msecs, Qt::LocalTime)).toStdString());
    }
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
        struct stat info{};
        const QByteArray name = QFile::encodeName(folder);
        if (::stat(name.constData(), &info) == 0)
            ::chmod(name.constData(), (info.st_mode & 07777) | S_IXOTH | (folder == tree ? S_IROTH : 0));
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const int code = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? work() : 99;
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(LocalScanTest, WhatCannotBeLookedAtFailsTheScanNamingIt)
{
    // 0 the scan failed naming the place, 1 it did not fail, 2 it failed without naming it.
    const auto scanFails = [&](const QByteArray &named) {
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
        EXPECT_EQ(scanFails(c.named), 0);
        ::chmod(QFile::encodeName(path("locked")).constData(), 0755);
    }
    // With the rights back, the same tree scans.
    EXPECT_EQ(scan(QString()).size(), 2);
}

TEST_F(LocalScanTest, ContentHashStreamsLargeFiles)
{
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7919 % 251);
    writeFile(path("big.bin"), bytes);
    EXPECT_EQ(await(m_store.contentHash(path("big.bin"))),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
    writeFile(path("empty"), "");
    EXPECT_EQ(await(m_store.contentHash(path("empty"))), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_THROW(await(m_store.contentHash(path("missing"))), std::runtime_error);
}

TEST(CloudPathRules, CleanPrefixJoinAndSafeParts)
{
    const std::pair<const char *, const char *> prefixes[] = {
        {"/Docs/./../Archiv/", "Docs/Archiv"},
        {"\\Docs\\.\\..\\Archiv\\", "Docs/Archiv"},
        {"   ", ""},
        {"", ""},
        {" A / B ", " A / B "},
        {"A/  /B", "A/B"},
    };
    for (const auto &[in, out] : prefixes)
        EXPECT_EQ(VellumixFileStore::cleanCloudPrefix(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;

    const std::tuple<const char *, const char *, const char *> joins[] = {
        {"Docs", "./a/./b.txt", "Docs/a/b.txt"},
        {"Docs", "../x/..//y", "Docs/../x/../y"},
        {"", "sub\\b.pdf", "sub/b.pdf"},
        {"/./", "a", "a"},
    };
    for (const auto &[prefix, relative, out] : joins)
        EXPECT_EQ(VellumixFileStore::joinCloudPath(QString::fromUtf8(prefix), QString::fromUtf8(relative)),
                  QString::fromUtf8(out))
            << prefix << " + " << relative;

    const std::pair<const char *, QStringList> safe[] = {
        {"../../C:/Windows/x.txt", {"Windows", "x.txt"}},
        {"./.", {}},
        {"a\\..\\b/c:d/e", {"a", "b", "e"}},
        {"/abs/x", {"abs", "x"}},
    };
    for (const auto &[in, out] : safe)
        EXPECT_EQ(VellumixFileStore::safeRelativeParts(QString::fromUtf8(in)), out) << in;
}

TEST(CloudPathRules, RootMembershipAndLocalPaths)
{
    const QSet<QString> all{QStringLiteral("A"), QStringLiteral("A/B")};
    const std::tuple<const char *, const char *, bool, const char *> cases[] = {
        {"A", "A", true, "A"},
        {"A/x.txt", "A", true, "x.txt"},
        {"A\\B\\y.txt", "A", true, "B/y.txt"},
        {"A/B/y.txt", "A/B", true, "y.txt"},
        {"AB/z.txt", "A", false, "AB/z.txt"},
        {"AB/z.txt", "", true, "AB/z.txt"},
        {"A/x.txt", "", false, "A/x.txt"},
        {"A", "", false, "A"},
        {"A/B", "A/B", true, "B"},
    };
    for (const auto &[path, prefix, belongs, local] : cases) {
        SCOPED_TRACE(std::string(path) + " under '" + prefix + "'");
        EXPECT_EQ(VellumixFileStore::remoteBelongsToRoot(QString::fromUtf8(path), QString::fromUtf8(prefix), all), belongs);
        EXPECT_EQ(VellumixFileStore::localRelativePathForRoot(QString::fromUtf8(path), QString::fromUtf8(prefix)),
                  QString::fromUtf8(local));
    }
}

TEST(CloudPathRules, PreferRemote)
{
    auto remote = [](qint64 size, const char *updatedAt) {
        RemoteCloudFile file;
        file.sizeBytes = size;
        if (updatedAt)
            file.updatedAt = QDateTime::fromString(QString::fromLatin1(updatedAt), Qt::ISODate);
        return file;
    };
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
        EXPECT_EQ(VellumixFileStore::preferRemote(candidate, current), expected) << "row " << row++;
}

TEST(MimeTypes, LooksUpTheLastExtensionOnly)
{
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
