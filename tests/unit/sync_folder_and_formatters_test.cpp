/*
 * Tests a sync folder's JSON form and display name, the German texts for sizes and times, the
 * Windows and Linux path rules, and the Linux folder operations. Tables of inputs run in loops
 * that print the input when a row fails. The Windows path rules get their environment from a
 * function the test passes in, while the Linux ones read the real HOME. The last test works on a
 * real temporary directory and runs the folder system's tasks through await.
 */
#include "models/vellumix_sync_folder.h"
#include "platform/linux/linux_folder_system.h"
#include "platform/linux/linux_sync_folder_paths.h"
#include "platform/windows/windows_sync_folder_paths.h"
#include "support/async.h"
#include "utils/file_formatters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <map>

namespace {

// Returns the object by value, because the parsed document is a temporary that ends with the
// statement.
boost::json::object parseObject(const char *text)
{
    return boost::json::parse(text).as_object();
}

TEST(VellumixSyncFolderTest, JsonFormKeepsMemberOrderAndWritesLocalTimeWithoutZone)
{
    // No zone is given, so this is local time: it is written without a suffix, and its 45
    // milliseconds are padded to .045. Reading it back must give an equal folder.
    const QDateTime added(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    const VellumixSyncFolder folder(QStringLiteral("C:\\Users\\ada\\Projekte"), QStringLiteral("Projekte"),
                                    std::nullopt, added);
    EXPECT_EQ(boost::json::serialize(folder.toJson()),
              R"({"path":"C:\\Users\\ada\\Projekte","cloudPrefix":"Projekte","bookmark":null,"addedAt":"2024-03-05T07:08:09.045"})");
    EXPECT_EQ(VellumixSyncFolder::fromJson(folder.toJson()), folder);

    // A UTC time is marked with Z and keeps its zero milliseconds. An empty prefix is written as
    // an empty string, not as null like the missing bookmark above.
    const VellumixSyncFolder utc(QStringLiteral("/a"), QString(), QStringLiteral("bm"),
                                 QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(boost::json::serialize(utc.toJson()),
              R"({"path":"/a","cloudPrefix":"","bookmark":"bm","addedAt":"2024-01-02T03:04:05.000Z"})");
}

TEST(VellumixSyncFolderTest, FromJsonReadsTextFormsAndDropsWhatItCannotParse)
{
    // Values of another type are turned into text instead of being refused: 12 becomes "12" and
    // true becomes "true". A null prefix reads as empty, and a date that cannot be parsed leaves
    // the time unset.
    const VellumixSyncFolder numbers = VellumixSyncFolder::fromJson(
        parseObject(R"({"path":12,"cloudPrefix":null,"bookmark":true,"addedAt":"kein Datum"})"));
    EXPECT_EQ(numbers.path(), QStringLiteral("12"));
    EXPECT_EQ(numbers.cloudPrefix(), QString());
    EXPECT_EQ(numbers.bookmark(), QStringLiteral("true"));
    EXPECT_EQ(numbers.addedAt(), std::nullopt);

    // An empty object is no error. The path is then empty, but the bookmark stays unset, which is
    // not the same as an empty text.
    const VellumixSyncFolder missing = VellumixSyncFolder::fromJson(parseObject("{}"));
    EXPECT_EQ(missing.path(), QString());
    EXPECT_EQ(missing.bookmark(), std::nullopt);

    // The offset is applied and not kept: 10:00 at +02:00 is stored as 08:00 UTC.
    const VellumixSyncFolder zoned = VellumixSyncFolder::fromJson(
        parseObject(R"({"path":"/x","addedAt":"2024-06-01T10:00:00.000+02:00"})"));
    ASSERT_TRUE(zoned.addedAt());
    EXPECT_EQ(zoned.addedAt()->timeSpec(), Qt::UTC);
    EXPECT_EQ(zoned.addedAt()->time().hour(), 8);
}

TEST(VellumixSyncFolderTest, DisplayNameIsTheLastComponentOfEitherSeparator)
{
    // Outer blanks and trailing separators go before the last component is taken, while the blank
    // inside "Über uns" stays. A path made of a separator alone has no component and is shown as
    // it is.
    const std::map<QString, QString> cases{
        {QStringLiteral("C:\\Users\\ada\\Projekte\\"), QStringLiteral("Projekte")},
        {QStringLiteral("/home/ada/Über uns//"), QStringLiteral("Über uns")},
        {QStringLiteral("  /home/ada/Fotos  "), QStringLiteral("Fotos")},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ(VellumixSyncFolder(path, QString()).displayName(), name) << qPrintable(path);
}

TEST(FileFormattersTest, FileSizes)
{
    // Units step by 1024. Bytes are whole numbers, values below 10 of a larger unit get two
    // decimals (1536 / 1024 = 1.50) and values from 10 on get one. TB is the last unit, so 1024 TB
    // is not carried further.
    const std::map<qint64, QString> cases{
        {0, QStringLiteral("0 B")},
        {1023, QStringLiteral("1023 B")},
        {1024, QStringLiteral("1.00 KB")},
        {1536, QStringLiteral("1.50 KB")},
        {10240, QStringLiteral("10.0 KB")},
        {2147483648LL, QStringLiteral("2.00 GB")},
        {1024LL * 1024 * 1024 * 1024 * 1024, QStringLiteral("1024.0 TB")},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(FileFormatters::formatFileSize(bytes), text) << bytes;
    // The LL on the first factor makes the whole product 64 bits wide; at about 1.1e18 it still
    // fits a qint64. The text has no thousands separator.
    EXPECT_EQ(FileFormatters::formatFileSize(1024LL * 1024 * 1024 * 1024 * 1024 * 1000),
              QStringLiteral("1024000.0 TB"));
}

TEST(FileFormattersTest, DateTimes)
{
    EXPECT_EQ(FileFormatters::formatDateTime(std::nullopt), QStringLiteral("Noch nicht synchronisiert"));
    EXPECT_EQ(FileFormatters::formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(7, 8))),
              QStringLiteral("05.03.2024, 07:08 Uhr"));
    // Day and month are padded to two digits, but a year of three digits is not padded to four.
    EXPECT_EQ(FileFormatters::formatDateTime(QDateTime(QDate(987, 12, 31), QTime(23, 59))),
              QStringLiteral("31.12.987, 23:59 Uhr"));
    // A UTC value shows its own fields.
    EXPECT_EQ(FileFormatters::formatDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC)),
              QStringLiteral("02.01.2024, 03:04 Uhr"));
}

TEST(SyncFolderPathsTest, WindowsRulesNormaliseAndCompareWithoutCase)
{
    // This lookup knows no variable, so normalising, comparing and joining must work without any
    // environment.
    const WindowsSyncFolderPaths paths([](const char *) { return std::optional<QString>(); });
    // Slashes become backslashes, empty and "." parts vanish, and ".." removes the part before it.
    // It cannot climb above a root: "C:\.." stays at the drive, and in the last row server and
    // share are the root, so "a" goes and "b" stays.
    const std::map<QString, QString> cases{
        {QStringLiteral("C:/Users//ada/./Projekte\\"), QStringLiteral("C:\\Users\\ada\\Projekte")},
        {QStringLiteral("C:\\Users\\ada\\..\\bob"), QStringLiteral("C:\\Users\\bob")},
        {QStringLiteral("C:\\.."), QStringLiteral("C:\\")},
        {QStringLiteral("\\\\server\\share\\a\\..\\b\\"), QStringLiteral("\\\\server\\share\\b")},
    };
    for (const auto &[input, normalized] : cases)
        EXPECT_EQ(paths.normalizePath(input), normalized) << qPrintable(input);
    EXPECT_TRUE(paths.samePath(QStringLiteral(" c:\\users\\ADA\\Projekte\\ "), QStringLiteral("C:\\Users\\ada\\Projekte")));
    EXPECT_EQ(paths.joinPath(QStringLiteral("C:\\Users\\ada"), QStringLiteral("Vellumix")),
              QStringLiteral("C:\\Users\\ada\\Vellumix"));
}

TEST(SyncFolderPathsTest, WindowsHomeDirectoryRules)
{
    struct Case {
        std::map<std::string, QString> environment;
        std::optional<QString> home;
    };
    // The rows fix the order: USERPROFILE, then HOMEDRIVE joined with HOMEPATH, then HOME. A blank
    // USERPROFILE counts as unset, and a drive without its path is not enough, so the third row
    // falls through to HOME.
    const std::vector<Case> cases{
        {{{"USERPROFILE", "C:\\Users\\ada"}, {"HOME", "/h"}}, QStringLiteral("C:\\Users\\ada")},
        {{{"USERPROFILE", "  "}, {"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\nutzer"}}, QStringLiteral("C:\\Users\\nutzer")},
        {{{"HOMEDRIVE", "C:"}, {"HOME", "/h"}}, QStringLiteral("/h")},
        {{}, std::nullopt},
    };
    for (const Case &c : cases) {
        // An absent variable is nullopt, which keeps it apart from one that is set but blank. The
        // capture by reference holds because the paths object lives no longer than its row.
        const WindowsSyncFolderPaths paths([&](const char *name) -> std::optional<QString> {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? std::nullopt : std::optional<QString>(it->second);
        });
        EXPECT_EQ(paths.homePath(), c.home);
    }
}

TEST(SyncFolderPathsTest, LinuxRulesKeepCase)
{
    const LinuxSyncFolderPaths paths;
    EXPECT_EQ(paths.normalizePath(QStringLiteral("/home//ada/./Projekte/")), QStringLiteral("/home/ada/Projekte"));
    EXPECT_TRUE(paths.samePath(QStringLiteral("/home/ada/Projekte/ "), QStringLiteral("/home/ada/Projekte")));
    EXPECT_FALSE(paths.samePath(QStringLiteral("/home/ada/projekte"), QStringLiteral("/home/ada/Projekte")));
    EXPECT_EQ(paths.homePath(), qEnvironmentVariable("HOME"));
}

TEST(LinuxFolderSystemTest, ReadsCreatesAndHandsOneAbsoluteArgumentToTheOpener)
{
    QTemporaryDir root;
    LinuxFolderSystem folders;
    const QString empty = root.filePath(QStringLiteral("leer"));
    const QString nested = root.filePath(QStringLiteral("a/b/c"));
    QDir().mkpath(empty);
    QFile file(root.filePath(QStringLiteral("datei")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    using Access = FolderSystem::DirectoryAccess;
    EXPECT_EQ(await(folders.checkDirectory(empty)), Access::Readable);
    EXPECT_EQ(await(folders.checkDirectory(root.path())), Access::Readable);
    EXPECT_EQ(await(folders.checkDirectory(root.filePath(QStringLiteral("fehlt")))), Access::Missing);
    EXPECT_EQ(await(folders.checkDirectory(root.filePath(QStringLiteral("fehlt/auch")))), Access::Missing);
    // Here a parent is a regular file, so nothing can exist below it. That counts as missing,
    // unlike the file itself in the next check.
    EXPECT_EQ(await(folders.checkDirectory(file.fileName() + QStringLiteral("/unter"))), Access::Missing);
    EXPECT_EQ(await(folders.checkDirectory(file.fileName())), Access::Refused) << "a file is there, but no folder";

    // The first call also has to create the parents "a" and "a/b"; the second finds the folder in
    // place and must not fail.
    await(folders.createDirectory(nested));
    await(folders.createDirectory(nested));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    // A file stands where the parent folder would have to be, so this failure must reach the
    // caller.
    EXPECT_THROW(await(folders.createDirectory(file.fileName() + QStringLiteral("/unter"))), std::runtime_error);

    // A path that looks like an option still reaches the opener as one absolute path.
    const QStringList arguments = LinuxFolderSystem::openerArguments(QStringLiteral("--help; rm -rf x"));
    ASSERT_EQ(arguments.size(), 1);
    EXPECT_TRUE(arguments.first().startsWith(QLatin1Char('/')));

    // The constructor takes the program to start. This one does not exist, so opening must throw
    // even though the folder itself is there.
    LinuxFolderSystem missingOpener(root.filePath(QStringLiteral("kein-programm")));
    EXPECT_THROW(await(missingOpener.openFolder(empty)), std::runtime_error);
}

} // namespace
