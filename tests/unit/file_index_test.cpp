/*
 * Checks how the file index, the cloud listing and their date texts are read from JSON and written
 * back. Many tests hold a specialised reader, writer or map against a simple reference that must
 * give the same result: a whole parse by Boost.JSON, Qt's own time conversion or a plain `QHash`.
 * Others spell out the expected values for odd input such as nulls, wrong types, duplicates and
 * broken text. The store tests go through the whole path, from stored text by way of `load` and
 * `upsert` to `save` and a second load. The time zone test changes `TZ` for the whole process and
 * removes it at its end.
 */
#include "models/remote_cloud_file.h"
#include "models/vellumix_file.h"
#include "platform/preferences_store.h"
#include "sync/cloud_listing_reader.h"
#include "sync/file_index_codec.h"
#include "services/vellumix_cloud_exception.h"
#include "services/vellumix_file_store.h"
#include "sync/file_index.h"
#include "support/async.h"
#include "support/fake_cloud.h"
#include "utils/date_time_text.h"
#include "utils/json_text_form.h"
#include "utils/local_time_converter.h"

#include <QTemporaryDir>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Meant for texts that hold an object: broken JSON and any other kind of value end in an
// exception, which fails the test.
boost::json::object parseObject(const char *text)
{
    return boost::json::parse(text).as_object();
}

// The result is dereferenced unchecked, so the text has to be parsable. It also needs its trailing
// "Z": without a zone the parser gives a local time.
QDateTime utc(const char *text)
{
    return *DateTimeText::parse(QString::fromLatin1(text));
}

TEST(VellumixFileJson, ReadsAbsentAndNullMembersAsDefaults)
{
    // The first text has no members and the second has all of them set to null; both must lead to
    // the same defaults, including "Datei" for the name and for the path.
    for (const char *text : {"{}", R"({"id":null,"name":null,"relativePath":null,"localPath":null,"sizeBytes":null,
        "modifiedAt":null,"mimeType":null,"cloudFileId":null,"cloudSizeBytes":null,"cloudUpdatedAt":null,
        "isOnlineOnly":null})"}) {
        SCOPED_TRACE(text);
        const VellumixFile file = VellumixFile::fromJson(parseObject(text));
        EXPECT_EQ(file.id, QString());
        EXPECT_EQ(file.name, QStringLiteral("Datei"));
        EXPECT_EQ(file.relativePath, QStringLiteral("Datei"));
        EXPECT_EQ(file.localPath, QString());
        EXPECT_EQ(file.sizeBytes, 0);
        EXPECT_EQ(file.modifiedAt.toMSecsSinceEpoch(), 0);
        EXPECT_EQ(file.modifiedAt.timeSpec(), Qt::LocalTime) << "the epoch as a local date-time";
        EXPECT_FALSE(file.mimeType);
        EXPECT_FALSE(file.cloudFileId);
        EXPECT_EQ(file.cloudSizeBytes, 0);
        EXPECT_FALSE(file.cloudUpdatedAt);
        EXPECT_FALSE(file.isOnlineOnly);
    }
}

TEST(VellumixFileJson, ReadsTextFormsOfMembers)
{
    struct Case {
        const char *json;
        qint64 sizeBytes;
        QString relativePath;
        bool onlineOnly;
        std::optional<QString> cloudFileId;
    };
    // Sizes accept whole numbers in text, with blanks around them, and cut fractions of real
    // numbers: " -7 " gives -7 and 42.9 gives 42, but the text "4.5" gives 0. Only a JSON `true`
    // sets `isOnlineOnly`; "true" and 1 do not. A missing path falls back to the name, whereas a
    // path that is present but empty stays empty.
    const Case cases[] = {
        {R"({"sizeBytes":"42","name":"a.pdf"})", 42, QStringLiteral("a.pdf"), false, std::nullopt},
        {R"({"sizeBytes":42.9,"relativePath":"x/y"})", 42, QStringLiteral("x/y"), false, std::nullopt},
        {R"({"sizeBytes":" -7 ","isOnlineOnly":true})", -7, QStringLiteral("Datei"), true, std::nullopt},
        {R"({"sizeBytes":"4.5","isOnlineOnly":"true"})", 0, QStringLiteral("Datei"), false, std::nullopt},
        {R"({"sizeBytes":true,"isOnlineOnly":1,"cloudFileId":17})", 0, QStringLiteral("Datei"), false, QStringLiteral("17")},
        {R"({"name":"n","relativePath":"","cloudFileId":false})", 0, QString(), false, QStringLiteral("false")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const VellumixFile file = VellumixFile::fromJson(parseObject(c.json));
        EXPECT_EQ(file.sizeBytes, c.sizeBytes);
        EXPECT_EQ(file.relativePath, c.relativePath);
        EXPECT_EQ(file.isOnlineOnly, c.onlineOnly);
        EXPECT_EQ(file.cloudFileId, c.cloudFileId);
    }
}

TEST(VellumixFileJson, WritesMembersInOrderAndReadsBackTheSameValue)
{
    VellumixFile file;
    file.id = QStringLiteral("abc");
    file.name = QStringLiteral("ä.txt");
    file.relativePath = QStringLiteral("Docs/ä.txt");
    file.localPath = QStringLiteral("/home/u/Docs/ä.txt");
    file.sizeBytes = 12;
    // A local time, while `cloudUpdatedAt` below is UTC. The difference shows in the written text:
    // the local one has no zone suffix and the other ends in "Z", which is how reading tells them
    // apart again.
    file.modifiedAt = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 120));
    file.cloudUpdatedAt = utc("2024-03-05T13:00:00.5Z");
    file.cloudSizeBytes = 11;
    const std::string text = boost::json::serialize(file.toJson());
    EXPECT_EQ(text, R"({"id":"abc","name":"ä.txt","relativePath":"Docs/ä.txt","localPath":"/home/u/Docs/ä.txt",)"
                    R"("sizeBytes":12,"modifiedAt":"2024-03-05T14:07:09.120","mimeType":null,"cloudFileId":null,)"
                    R"("cloudSizeBytes":11,"cloudUpdatedAt":"2024-03-05T13:00:00.500Z","isOnlineOnly":false})");
    const VellumixFile back = VellumixFile::fromJson(boost::json::parse(text).as_object());
    EXPECT_EQ(back, file);
    // `QDateTime` compares instants and ignores how they are expressed, so equality alone would
    // not notice a local time that came back as UTC. The time specs are checked separately for
    // that reason.
    EXPECT_EQ(back.modifiedAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(back.cloudUpdatedAt->timeSpec(), Qt::UTC);
}

TEST(DateTimeText, ParsesAndFormats)
{
    struct Case {
        const char *text;
        std::optional<const char *> formatted; // absent: unparsable
    };
    // Digits beyond milliseconds are cut, not rounded: .1234567 becomes .123. A text with an
    // offset is turned into UTC, so 14:07:09+01:30 becomes 12:37:09Z, and one without a zone keeps
    // its clock time. Impossible dates such as 30 February are refused rather than moved on to
    // March.
    const Case cases[] = {
        {"2024-03-05", "2024-03-05T00:00:00.000"},
        {"2024-03-05T14:07", "2024-03-05T14:07:00.000"},
        {"2024-03-05T14:07:09.1234567", "2024-03-05T14:07:09.123"},
        {"2024-03-05 14:07:09,5Z", "2024-03-05T14:07:09.500Z"},
        {"2024-03-05T14:07:09+01:30", "2024-03-05T12:37:09.000Z"},
        {"20240305T140709-0200", "2024-03-05T16:07:09.000Z"},
        {"1969-12-31T23:59:59.9995Z", "1969-12-31T23:59:59.999Z"},
        {"2024-02-30", std::nullopt},
        {"2024-03-05T25:00", std::nullopt},
        {"heute", std::nullopt},
        {"", std::nullopt},
        {"2024-03-05T14:07:09Zx", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = DateTimeText::parse(QString::fromLatin1(c.text));
        // Has to be fatal: past this line a parsed value guarantees that `formatted` is present
        // and can be dereferenced.
        ASSERT_EQ(parsed.has_value(), c.formatted.has_value());
        if (parsed)
            EXPECT_EQ(DateTimeText::format(*parsed).toStdString(), *c.formatted);
    }
}

TEST(VellumixFileChangeKey, FloorsMillisecondsAndKeepsSigns)
{
    // The instant lies half a millisecond before 1970. Rounding down gives -1, where cutting
    // towards zero would give 0 and the same key as the epoch itself.
    EXPECT_EQ(VellumixFile::changeKey(3, utc("1969-12-31T23:59:59.9995Z")), QStringLiteral("3:-1"));
    EXPECT_EQ(VellumixFile::changeKey(0, utc("1970-01-01T00:00:00Z")), QStringLiteral("0:0"));
    // .0019 seconds are 1.9 milliseconds, of which 1 remains, hence the final digit of the key.
    // The size is larger than 32 bits can hold.
    EXPECT_EQ(VellumixFile::changeKey(1234567890123, utc("2024-03-05T13:00:00.0019Z")),
              QStringLiteral("1234567890123:1709643600001"));
    // The same instant as local or UTC time gives the same key.
    EXPECT_EQ(VellumixFile::changeKey(1, utc("2024-03-05T13:00:00Z").toLocalTime()), QStringLiteral("1:1709643600000"));
}

TEST(VellumixFileStableId, IsSha1OfUtf8Path)
{
    // The id is the digest in lower-case hexadecimal and depends on nothing but the path, so the
    // same path gives the same id on every run.
    EXPECT_EQ(VellumixFile::stableId(QStringLiteral("abc")), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(VellumixFile::stableId(QString()), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

TEST(RemoteCloudFileJson, TakesFirstPresentMemberOfEachSpelling)
{
    // `sizeBytes` wins over `size` when it reads as a number, so " 7" beats 12 in the second
    // object, while "x" here leaves the 12 of `size`. The path is taken from the name, with the
    // backslash turned into a slash.
    const auto a = RemoteCloudFile::fromJson(parseObject(R"({"fileId":5,"name":"A\\b.txt","size":12,"sizeBytes":"x"})"));
    EXPECT_EQ(a.id, QStringLiteral("5"));
    EXPECT_EQ(a.relativePath, QStringLiteral("A/b.txt"));
    EXPECT_EQ(a.sizeBytes, 12);
    const auto b = RemoteCloudFile::fromJson(parseObject(R"({"id":null,"cloudFileId":"k","size":12,"sizeBytes":" 7"})"));
    EXPECT_EQ(b.id, QStringLiteral("k"));
    EXPECT_EQ(b.relativePath, QStringLiteral("Datei"));
    EXPECT_EQ(b.sizeBytes, 7);
    // A null `updatedAt` does not count as present, so `createdAt` supplies the date. A date
    // without a time is midnight in local time.
    const auto c = RemoteCloudFile::fromJson(parseObject(R"({"size":12.9,"updatedAt":null,"createdAt":"2024-03-05"})"));
    EXPECT_EQ(c.id, QString());
    EXPECT_EQ(c.sizeBytes, 12);
    ASSERT_TRUE(c.updatedAt);
    EXPECT_EQ(*c.updatedAt, QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    EXPECT_EQ(c.updatedAt->timeSpec(), Qt::LocalTime);
    // A date that cannot be parsed leaves `updatedAt` empty and does not spoil the rest of the
    // object.
    const auto d = RemoteCloudFile::fromJson(parseObject(R"({"uploadedAt":"nie","mimeType":"text/plain"})"));
    EXPECT_FALSE(d.updatedAt);
    EXPECT_EQ(d.mimeType, QStringLiteral("text/plain"));
}

// The listing read in one pass gives what the whole answer, parsed and converted object by object, gives.
TEST(CloudListingReader, ReadsWhatTheWholeAnswerHolds)
{
    // The reference: parse everything, then convert each object in the top-level "files". Elements
    // that are not objects are skipped, and a missing "files" or one that is no array gives an
    // empty list. The text must hold an object, as all of the answers below do.
    const auto byTree = [](const std::string &json) {
        QList<RemoteCloudFile> files;
        const boost::json::value value = boost::json::parse(json);
        if (const auto *list = value.as_object().if_contains("files"); list && list->is_array())
            for (const auto &element : list->get_array())
                if (element.is_object())
                    files.append(RemoteCloudFile::fromJson(element.get_object()));
        return files;
    };
    // Checks that a text of 5000 letters with an escape at its end comes out whole.
    const std::string longName(5000, 'n');
    // Only the "files" at the top level counts. The third answer therefore yields a single entry,
    // "b" with the path "a/b": neither the object inside the nested array nor the one under "meta"
    // becomes an entry of its own. In the same way "files" below "data" gives nothing.
    const std::vector<std::string> answers = {
        R"({"files":[]})",
        R"({"ok":true,"files":[{"id":"a","relativePath":"x/y.txt","sizeBytes":3,"updatedAt":"2024-03-05T10:00:00Z"}]})",
        // Elements with nested members, and elements that are not objects.
        R"({"files":["text",3,null,[{"id":"no"}],{"id":"b","meta":{"files":[{"id":"inner"}]},"tags":[1,[2]],"name":"a\\b"}]})",
        // The last "files" counts, also when it is no array; escaped keys are the same key.
        R"({"files":[{"id":"first"}],"files":[{"id":"second"}]})",
        R"({"files":[{"id":"first"}],"f\u0069les":{"id":"x"}})",
        R"({"data":{"files":[{"id":"deeper"}]},"list":[{"id":"elsewhere"}]})",
        // Duplicate members inside an element: the last one wins there too.
        R"({"files":[{"id":"a","id":"b","size":1.5e3,"sizeBytes":-2,"mimeType":"t\u00e9xt/plain"}]})",
        "{\"files\":[{\"id\":\"long\",\"relativePath\":\"" + longName + "\\u00fc\"}]}",
        R"(  {"files":[{"id":"spaced"}]}  )",
    };
    for (const std::string &answer : answers) {
        // Cut to 120 characters so that the answer with the long name does not flood the output.
        SCOPED_TRACE(answer.substr(0, 120));
        EXPECT_EQ(CloudListingReader::read(answer), byTree(answer));
    }

    // Not JSON, or JSON but no object: the same failures as a whole parse.
    for (const char *broken : {"", "{", R"({"files":[{"id":"a"}])", R"({"files":[]} x)", R"({"files":[{"id":"a",}]})"})
        EXPECT_THROW(CloudListingReader::read(broken), boost::system::system_error) << broken;
    // These parse without error but are no objects, so they raise the cloud's own exception type
    // instead of the parser's `system_error`. Callers can tell the two apart by type.
    for (const char *other : {"[]", R"([{"files":[]}])", "3", "null", R"("files")"})
        EXPECT_THROW(CloudListingReader::read(other), VellumixCloudException) << other;
}

// ---- The stored index --------------------------------------------------------------------------------

class FileIndexStoreTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so both members start anew. Stores created in
    // a test body are destroyed before these two, which they are constructed with.
    PreferencesStore m_preferences{std::nullopt};
    FakeCloud m_cloud;

    // Waits for the write, so that a store loaded afterwards finds the new text.
    void store(const QString &key, const QString &text) { await(m_preferences.writeText(key, text)); }
    std::optional<QString> stored(const QString &key) { return m_preferences.readText(key); }
};

TEST_F(FileIndexStoreTest, LoadReadsEachKeyIndependently)
{
    struct Case {
        const char *files;
        const char *localState;
        qsizetype fileCount;
        QList<std::pair<QString, QString>> state;
    };
    // A damaged text costs only its own collection: "not json" for the files still leaves the
    // state with its entry, and the other way round. In the first row just the `{}` becomes a
    // file, and state values that are not strings are kept in their text form, null as "null" and
    // 7 as "7".
    const Case cases[] = {
        {R"([1,"x",{}])", R"({"a":"1:2","b":null,"c":7})", 1,
         {{"a", "1:2"}, {"b", "null"}, {"c", "7"}}},
        {"not json", R"({"a":"1:2"})", 0, {{"a", "1:2"}}},
        {"", "[1,2]", 0, {}},
        {R"({"files":[]})", "{broken", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.files);
        // Hides the fixture's member, so that no case sees what the one before it stored.
        PreferencesStore preferences{std::nullopt};
        await(preferences.writeText(FileIndex::filesKey, QString::fromUtf8(c.files)));
        await(preferences.writeText(FileIndex::localStateKey, QString::fromUtf8(c.localState)));
        VellumixFileStore fileStore(preferences, m_cloud);
        int notices = 0;
        // Connected before the first load so that its signal is counted. One signal is expected
        // for the whole load, not one for each key.
        QObject::connect(&fileStore, &VellumixFileStore::changed, [&] { ++notices; });
        await(fileStore.load());
        EXPECT_TRUE(fileStore.isLoaded());
        EXPECT_EQ(notices, 1);
        EXPECT_EQ(fileStore.files().size(), c.fileCount);
        EXPECT_EQ(fileStore.localState().entries(), c.state);
        // Nothing was stored under the key of the hash state; a key that is absent leaves an empty
        // map.
        EXPECT_TRUE(fileStore.localHashState().isEmpty());
        await(fileStore.load());
        EXPECT_EQ(notices, 1) << "a second load does nothing";
    }
}

TEST_F(FileIndexStoreTest, UpsertReplacesInPlaceKeepsSortedAndSaveWritesInOrder)
{
    VellumixFileStore fileStore(m_preferences, m_cloud);
    await(fileStore.load());
    // The name is the part after the last slash. The fixed time leaves path and size as the only
    // differences between entries.
    auto entry = [](const char *path, qint64 size) {
        VellumixFile file;
        file.relativePath = QString::fromUtf8(path);
        file.name = file.relativePath.section(u'/', -1);
        file.sizeBytes = size;
        file.modifiedAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        return file;
    };
    // Four calls for three paths: the second "a" replaces the first and brings its size to 2. The
    // order follows the code units, 66 for "B", 97 for "a" and 98 for "b", so it is not the order
    // a dictionary would give.
    fileStore.upsert(entry("b", 1));
    fileStore.upsert(entry("a", 1));
    fileStore.upsert(entry("B", 1));
    fileStore.upsert(entry("a", 2));
    ASSERT_EQ(fileStore.files().size(), 3);
    EXPECT_EQ(fileStore.files()[0].relativePath, QStringLiteral("B")) << "UTF-16 order: upper case first";
    EXPECT_EQ(fileStore.files()[1].relativePath, QStringLiteral("a"));
    EXPECT_EQ(fileStore.files()[1].sizeBytes, 2);
    EXPECT_EQ(fileStore.files()[2].relativePath, QStringLiteral("b"));

    await(fileStore.save());
    const QString files = *stored(FileIndex::filesKey);
    EXPECT_TRUE(files.startsWith(QStringLiteral(R"([{"id":"","name":"B","relativePath":"B")"))) << files.toStdString();
    // Empty maps are written as "{}" and not left out.
    EXPECT_EQ(stored(FileIndex::localStateKey), QStringLiteral("{}"));
    EXPECT_EQ(stored(FileIndex::localHashStateKey), QStringLiteral("{}"));

    // A second store on the same preferences knows only what was saved, so equality here proves
    // the way through the stored text.
    VellumixFileStore reloaded(m_preferences, m_cloud);
    await(reloaded.load());
    EXPECT_EQ(reloaded.files(), fileStore.files());

    // A stored index may hold a path twice: the first of them is the one replaced.
    store(FileIndex::filesKey, QStringLiteral(R"([{"relativePath":"a","sizeBytes":1},{"relativePath":"b","sizeBytes":1},)"
                                                      R"({"relativePath":"b","sizeBytes":2},{"relativePath":"b","sizeBytes":3}])"));
    VellumixFileStore twice(m_preferences, m_cloud);
    await(twice.load());
    twice.upsert(entry("b", 9));
    QList<qint64> sizes;
    for (const VellumixFile &file : twice.files())
        sizes.append(file.sizeBytes);
    // The sizes were 1, 1, 2, 3 before the call. Neither loading nor `upsert` removes the other
    // entries for "b"; they keep their values and their places.
    EXPECT_EQ(sizes, QList<qint64>({1, 9, 2, 3}));
}

} // namespace

namespace {

TEST(FileIndexCodec, ReadsElementsOneByOneAsTheWholeTextWouldRead)
{
    struct Case {
        const char *text;
        std::optional<QStringList> names; // absent: the collection stays as it is
    };
    // Brackets and an escaped quote inside a name must not be taken for structure, and elements
    // that are no objects are passed over. An error anywhere discards the elements already read:
    // `[{"name":"a"},]` gives an empty list, not "a". Valid JSON that is no array gives no list at
    // all, and a string holding JSON is not decoded a second time.
    const Case cases[] = {
        {R"( [ {"name":"a,]}\"[{"} , 7, [{"name":"x"}], {"name":"b"} ] )", QStringList{"a,]}\"[{", "b"}},
        {"[]", QStringList{}},
        {" [ \n] ", QStringList{}},
        {"  ", QStringList{}},
        {R"([{"name":"a"},])", QStringList{}},
        {R"([{"name":"a"}})", QStringList{}},
        {R"([{"name":"a"}] x)", QStringList{}},
        {R"([{"name":"a"}]])", QStringList{}},
        {R"([{"name":"a"} {"name":"b"}])", QStringList{}},
        {R"({"name":"a"})", std::nullopt},
        {R"("[{\"name\":\"a\"}]")", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // As bytes, and as the JSON text it is stored in, which decodes in pieces cut at each escape.
        const std::string quoted = boost::json::serialize(boost::json::string(c.text));
        for (const StoredText &text : {StoredText::fromUtf8(c.text),
                                       StoredText::fromJson(QByteArray::fromStdString(quoted), 0, qsizetype(quoted.size()))}) {
            const auto decoded = FileIndexCodec::decode(text, std::nullopt, std::nullopt);
            // Fatal, because the names are read from `decoded.files` below; rows without expected
            // names stop right after it.
            ASSERT_EQ(decoded.files.has_value(), c.names.has_value());
            if (!c.names)
                continue;
            QStringList names;
            for (const auto &file : *decoded.files)
                names.append(file.name);
            EXPECT_EQ(names, *c.names);
        }
    }
    // A stored JSON form that is no valid string (a lone surrogate) is as good as no text.
    const QByteArray invalid = R"("[{\"name\":\"\ud800\"}]")";
    EXPECT_FALSE(FileIndexCodec::decode(StoredText::fromJson(invalid, 0, invalid.size()), std::nullopt, std::nullopt).files);
}

// Stored local times become the instants Qt's own conversion gives, in zones with daylight saving time,
// on the days it starts and ends, and before 1970.
TEST(LocalTimeConverter, GivesWhatQtGivesAlsoOnTheDaysTheOffsetChanges)
{
    // Lord Howe Island moves its clocks by half an hour instead of a full one, which catches code
    // that assumes whole hours. "UTC" never changes its offset.
    for (const char *zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC"}) {
        SCOPED_TRACE(zone);
        // The variable takes effect for the C library through `tzset`, so both come before the
        // converter is created. Each zone gets a converter of its own.
        qputenv("TZ", zone);
        tzset();
        LocalTimeConverter converter;
        // The first six days are, in pairs, the start and end of summer time 2024 in Berlin, in
        // New York and, the other way round, on Lord Howe. Each zone is tested on all of them; the
        // last two days lie before the epoch.
        const QDate days[] = {QDate(2024, 3, 31), QDate(2024, 10, 27), QDate(2024, 3, 10), QDate(2024, 11, 3),
                              QDate(2024, 4, 7),  QDate(2024, 10, 6),  QDate(2024, 7, 1),  QDate(1969, 12, 31),
                              QDate(1965, 6, 15)};
        for (const QDate &day : days)
            for (int minute = 0; minute < 24 * 60; minute += 7) {
                // Steps of seven minutes give 206 times a day and also hit times that are skipped
                // or occur twice, such as 02:27 in Berlin on 31 March. For those no fixed answer
                // is demanded, only the one Qt gives. The added milliseconds show that fractions
                // survive.
                const QDateTime local(day, QTime(0, 0).addSecs(minute * 60).addMSecs(minute % 1000), Qt::LocalTime);
                const QDateTime utc = converter.toUtc(local);
                ASSERT_EQ(utc.timeSpec(), Qt::UTC);
                ASSERT_EQ(utc.toMSecsSinceEpoch(), local.toUTC().toMSecsSinceEpoch()) << local.toString(Qt::ISODateWithMs).toStdString();
            }
        // The comparison above would pass as well if `TZ` had no effect, since both sides would
        // then use the same wrong zone. This fixed value rules that out.
        if (QByteArray(zone) == "Europe/Berlin") // the zone is in effect: summer time is two hours ahead
            EXPECT_EQ(converter.toUtc(QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::LocalTime)),
                      QDateTime(QDate(2024, 7, 1), QTime(10, 0), Qt::UTC));
        const QDateTime already = QDateTime::fromMSecsSinceEpoch(5, Qt::UTC);
        EXPECT_EQ(converter.toUtc(already), already);
    }
    // `TZ` belongs to the process, and other tests here work with local times; without this they
    // would run in the last zone of the list.
    qunsetenv("TZ");
    tzset();
}

// Look-ups try the entry after the last one found first; whatever the order of the look-ups, and whether a
// key shares its text with the map's or is an equal copy, the map answers as a plain one does.
TEST(OrderedTextMap, AnswersAsAPlainMapInAnyOrderOfLookUps)
{
    QStringList keys;
    for (int i = 0; i < 40; ++i)
        keys.append(QStringLiteral("dir/file-%1").arg(i));
    OrderedTextMap map;
    QHash<QString, QString> plain;
    const auto check = [&](const QString &key) {
        // An equal text that shares nothing with the map's key.
        const QString copy(key.constData(), key.size());
        // A key that is not in the map must give an empty optional, not an empty text.
        EXPECT_EQ(map.value(key), plain.contains(key) ? std::optional(plain.value(key)) : std::nullopt) << key.toStdString();
        EXPECT_EQ(map.value(copy), map.value(key)) << key.toStdString();
    };
    for (const QString &key : keys) {
        // `insert` returns whether the map changed, which is true for every new key.
        EXPECT_TRUE(map.insert(key, key + QStringLiteral(":1")));
        plain.insert(key, key + QStringLiteral(":1"));
    }
    // The first pass starts with all 40 keys and removes the 20 with odd indexes at its end. The
    // second pass looks all of them up again, so half must now be missing, and its removals must
    // return false.
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString &key : keys)
            check(key);
        for (auto it = keys.crbegin(); it != keys.crend(); ++it)
            check(*it);
        // Every third key leaves gaps between look-ups, so the entry after the last one found is
        // not the one asked for.
        for (int i = 0; i < keys.size(); i += 3)
            check(keys[i]);
        // Enough removals for the entries to be compacted, then the same look-ups again.
        for (int i = 1; i < keys.size(); i += 2) {
            EXPECT_EQ(map.remove(keys[i]), plain.remove(keys[i]) > 0);
        }
    }
    // Inserting the value a key already has changes nothing; another one does, in order or not.
    int version = 0;
    // Even indexes only, as these keys survived the removals. `keys[2]` comes twice in a row, so
    // its second turn starts from the value just written.
    for (const QString &key : {keys[0], keys[2], keys[2], keys[4], keys[38]}) {
        const QString value = QStringLiteral("neu %1").arg(++version);
        const QString current = plain.value(key);
        // The value is a separate copy of the current text, so "unchanged" has to be decided by
        // content and not by shared data.
        EXPECT_FALSE(map.insert(key, QString(current.constData(), current.size()))) << key.toStdString();
        EXPECT_TRUE(map.insert(key, value)) << key.toStdString();
        plain.insert(key, value);
    }
    for (const QString &key : keys)
        check(key);
    // Both hold 20 entries: replacing values adds none, and removed entries are not counted.
    EXPECT_EQ(map.size(), plain.size());
}

TEST(FileIndexCodec, ReadsMapsAsTheWholeTextWouldRead)
{
    // What the stored map's parsed object gives, member by member, in its order.
    const auto byTree = [](const char *text) -> std::optional<QList<std::pair<QString, QString>>> {
        // Mirrors the three outcomes of the decoder: broken JSON gives an empty map, valid JSON
        // that is no object gives nothing, and an object gives its entries with other values in
        // their text form.
        boost::system::error_code ec;
        const boost::json::value value = boost::json::parse(text, ec);
        if (ec)
            return QList<std::pair<QString, QString>>();
        if (!value.is_object())
            return std::nullopt;
        OrderedTextMap map;
        for (const auto &member : value.get_object())
            map.insert(QString::fromUtf8(member.key().data(), qsizetype(member.key().size())),
                       JsonTextForm::text(&member.value()).value_or(QStringLiteral("null")));
        return map.entries();
    };
    for (const char *text : {R"({})", R"( {"a":"1:2", "b\"/\u00e4":"x\ny"} )", R"({"a":"1","b":"2","a":"3"})",
                             R"({"a":"1","n":5,"f":false,"z":null,"o":{"k":"v"},"l":["v"]})", R"({"a":"1",})",
                             R"({"a":"1"} x)", R"({"a":"1")", R"(["a"])", R"("text")"}) {
        SCOPED_TRACE(text);
        const auto decoded = FileIndexCodec::decode(std::nullopt, StoredText::fromUtf8(text), std::nullopt);
        const auto expected = byTree(text);
        ASSERT_EQ(decoded.localState.has_value(), expected.has_value());
        if (expected)
            EXPECT_EQ(decoded.localState->entries(), *expected);
    }
}

TEST(FileIndexCodec, WritesWhatTheJsonTreeGivesAndSharesPathsWithTheMaps)
{
    // Quote, line break, umlaut and backslash cover the characters that need care when written.
    // The second file leaves its optional members unset, so the null form is compared too.
    VellumixFile a;
    a.id = QStringLiteral("i\"d");
    a.name = QStringLiteral("ä\n.txt");
    a.relativePath = QStringLiteral("docs/ä\n.txt");
    a.localPath = QStringLiteral("C:\\x\\ä\n.txt");
    a.sizeBytes = 5;
    a.modifiedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
    a.mimeType = QStringLiteral("text/plain");
    a.cloudFileId = QStringLiteral("c1");
    a.cloudUpdatedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10), Qt::UTC);
    VellumixFile b;
    b.name = b.relativePath = QStringLiteral("b");
    b.modifiedAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const QList<VellumixFile> files{a, b};

    boost::json::array tree;
    for (const auto &file : files)
        tree.push_back(file.toJson());
    const QByteArray encoded = FileIndexCodec::encodeFiles(files);
    // Compared as text, so order of members, escapes and number forms must match the tree's output
    // byte for byte.
    EXPECT_EQ(encoded.toStdString(), boost::json::serialize(tree));

    OrderedTextMap state;
    state.insert(a.relativePath, QStringLiteral("5:1"));
    state.insert(QStringLiteral("z\"/"), QStringLiteral("\\"));
    boost::json::object stateTree;
    stateTree["docs/ä\n.txt"] = "5:1";
    stateTree["z\"/"] = "\\";
    const QByteArray stateText = FileIndexCodec::encodeMap(state);
    EXPECT_EQ(stateText.toStdString(), boost::json::serialize(stateTree));

    const auto decoded = FileIndexCodec::decode(StoredText::fromUtf8(encoded), StoredText::fromUtf8(stateText), StoredText::fromUtf8("{}"));
    // All three must be there before the lines below dereference them.
    ASSERT_TRUE(decoded.files && decoded.localState && decoded.localHashState);
    ASSERT_EQ(decoded.files->size(), 2);
    EXPECT_EQ((*decoded.files)[0].relativePath, a.relativePath);
    EXPECT_EQ((*decoded.files)[0].modifiedAt, a.modifiedAt);
    EXPECT_EQ((*decoded.files)[0].cloudUpdatedAt, a.cloudUpdatedAt);
    EXPECT_EQ(decoded.localState->entries(), state.entries());
    // One text for the path, not one per collection.
    const QString key = decoded.localState->entries().first().first;
    // Equal texts are not enough here: `isSharedWith` is true only if both strings use the same
    // buffer. A decoder that builds the key anew would pass the comparison of entries above and
    // fail at this point.
    EXPECT_TRUE(key.isSharedWith((*decoded.files)[0].relativePath));
}

} // namespace
