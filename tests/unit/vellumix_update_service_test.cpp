/*
 * Runs the update service against a scripted HTTP client, a preferences file in a temporary folder
 * and a clock the test sets, so hours can pass without waiting. The first tests take version
 * comparison and the reading of a release from JSON on their own. The others script an answer
 * before each check that should send a request, await the check, and then look at the service's
 * state, the recorded requests or the addresses given to the opener. Further tests cover dismissal
 * across a restart and the notices shown to the user.
 */
#include "models/vellumix_release_info.h"
#include "platform/preferences_store.h"
#include "platform/url_opener.h"
#include "services/vellumix_update_service.h"
#include "utils/external_program_exception.h"
#include "support/async.h"
#include "support/scripted_http_client.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <boost/json/parse.hpp>

#include <gmock/gmock.h>

namespace {

// Keeps the addresses in call order and opens nothing, so a test can compare exactly what would
// have been opened.
class RecordingUrlOpener final : public UrlOpener {
public:
    void openUrl(const QString &url) override { opened.append(url); }
    QStringList opened;
};

// Takes bare members without braces: "version":"1.1.0" becomes the content of the "latest" object
// in a successful answer.
QByteArray releaseAnswer(const QByteArray &latestMembers)
{
    return R"({"ok":true,"latest":{)" + latestMembers + "}}";
}

// One update service over a real preferences file, a scripted transport and a clock the test moves.
struct UpdateFixture {
    // The order of these members matters, since they are built from top to bottom: the folder must
    // exist before the preferences path is formed, and the service is built from the client,
    // preferences and opener above it.
    QTemporaryDir folder;
    ScriptedHttpClient http;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    RecordingUrlOpener opener;
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(9, 0));
    // The clock reads the member at each call, so assigning to it moves the service's time without
    // building a new service.
    VellumixUpdateService service{http, preferences, opener, QUrl(QStringLiteral("https://cloud.example")),
                                  [this] { return now; }};
    int notifications = 0;

    UpdateFixture()
    {
        // This lambda and the clock both hold the fixture's address, so a fixture must stay where
        // it was built.
        QObject::connect(&service, &VellumixUpdateService::changed, [this] { ++notifications; });
    }
    void answer(const QByteArray &latestMembers)
    {
        http.respond("GET", QStringLiteral("/api/releases/latest"), 200, releaseAnswer(latestMembers));
    }
};

} // namespace

TEST(UpdateServiceRules, VersionPartsAndComparison)
{
    using S = VellumixReleaseInfo;
    // The number after the plus sign becomes a fourth part of its own.
    EXPECT_EQ(S::versionParts(QStringLiteral("1.0.0+5")), (QList<qint64>{1, 0, 0, 5}));
    // Blanks around a part are ignored, a part that is no number counts as 0, and "-3" comes out
    // as 3.
    EXPECT_EQ(S::versionParts(QStringLiteral(" 2 .x.-3")), (QList<qint64>{2, 0, 0, 3}));
    EXPECT_EQ(S::versionParts(std::nullopt), (QList<qint64>{0}));
    // Missing parts count as 0, so "1.0" equals "1.0.0", while "+5" puts a 5 against a 0 and wins.
    // "-beta" adds nothing, which makes a beta equal to its release. Parts compare as numbers, not
    // as text: 10 is above 9, and 2 is below 10.
    const struct {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"1.0", "1.0.0", 0},      {"1.0.0+5", "1.0.0", 1}, {"1.0.0-beta", "1.0.0", 0}, {"0.9", "1.0.0", -1},
        {"1.10", "1.9", 1},       {"", "0", 0},            {"2", "10", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST(UpdateServiceRules, AsIntReadsNumbersAndDecimalTexts)
{
    // JSON numbers are cut towards zero, so -7.9 gives -7. A text may have blanks and a sign but
    // must be a whole number: "4.5" gives 0 where the number 7.9 gives 7. Other types give 0
    // instead of an error.
    const struct {
        const char *json;
        qint64 expected;
    } cases[] = {
        {"7", 7}, {"-7", -7}, {"7.9", 7}, {"-7.9", -7}, {"\" 42 \"", 42}, {"\"+3\"", 3},
        {"\"4.5\"", 0}, {"\"\"", 0}, {"null", 0}, {"true", 0}, {"[1]", 0},
    };
    for (const auto &c : cases) {
        const boost::json::value value = boost::json::parse(c.json);
        EXPECT_EQ(VellumixReleaseInfo::asInt(&value), c.expected) << c.json;
    }
    EXPECT_EQ(VellumixReleaseInfo::asInt(nullptr), 0);
}

TEST(UpdateServiceRules, ReleaseDefaultsNotesAndAvailability)
{
    const QString page = QStringLiteral("https://cloud.example/download");
    // Every release here is read as if 1.0.0 were installed, with the page as the fallback for a
    // missing download address.
    const auto read = [&](const char *json) {
        return VellumixReleaseInfo::fromJson(boost::json::parse(json).as_object(), QStringLiteral("1.0.0"), page);
    };
    // An empty object still gives a complete release. Its default version 0.0.0 is below 1.0.0, so
    // it is never offered as an update.
    const VellumixReleaseInfo empty = read("{}");
    EXPECT_EQ(empty.label, "Desktop");
    EXPECT_EQ(empty.version, "0.0.0");
    EXPECT_EQ(empty.channel, "stable");
    EXPECT_EQ(empty.fileName, "Vellumix-Setup");
    EXPECT_EQ(empty.downloadUrl, page);
    EXPECT_FALSE(empty.updateAvailable);
    EXPECT_FALSE(empty.mandatory);

    // A null label gets the default, the number 2 becomes a text and the text "12" a number, but
    // "mandatory" needs a real boolean. Blank notes are dropped. The update is available without
    // any flag, because 2 is above 1.0.0.
    const VellumixReleaseInfo full = read(R"({"label":null,"version":2,"buildNumber":"12","mandatory":"true",
        "notes":["  ","zwei Worte",3],"downloadUrl":"https://x/y"})");
    EXPECT_EQ(full.label, "Desktop");
    EXPECT_EQ(full.version, "2");
    EXPECT_EQ(full.buildNumber, 12);
    EXPECT_FALSE(full.mandatory);
    EXPECT_EQ(full.notes, (QStringList{QStringLiteral("zwei Worte"), QStringLiteral("3")}));
    EXPECT_TRUE(full.updateAvailable);

    // Either a newer version or a flag that is the boolean true is enough: 1.0.1 outweighs a false
    // flag, and a true flag outweighs the older 0.9. The text "true" is no flag, and an equal
    // version is not newer.
    EXPECT_TRUE(read(R"({"version":"1.0.1","updateAvailable":false})").updateAvailable);
    EXPECT_TRUE(read(R"({"version":"0.9","updateAvailable":true})").updateAvailable);
    EXPECT_FALSE(read(R"({"version":"1.0.0","updateAvailable":"true"})").updateAvailable);
}

TEST(UpdateService, SendsTheReleaseRequestAndNotifiesAroundTheCheck)
{
    UpdateFixture f;
    f.answer(R"("version":"1.2.0","label":"Windows")");
    await(f.service.checkForUpdates());
    ASSERT_EQ(f.http.requests().size(), 1);
    const HttpRequest &sent = f.http.requests().first();
    // Each build asks for the release of its own platform: a Linux client is never offered the Windows setup.
    EXPECT_EQ(sent.url.toString(QUrl::FullyEncoded).toStdString(),
              "https://cloud.example/api/releases/latest?platform=" VELLUMIX_RELEASE_PLATFORM
              "&currentVersion=1.0.0&buildNumber=1&channel=stable");
    // The header tells caches to ask the server again before they answer, so a stored older
    // release is not served unchecked.
    ASSERT_EQ(sent.headers.size(), 1);
    EXPECT_EQ(sent.headers.first().name, "Cache-Control");
    EXPECT_EQ(sent.headers.first().value, "no-cache");
    // A whole check signals twice, and once the await returns the service no longer counts as
    // checking.
    EXPECT_EQ(f.notifications, 2);
    ASSERT_TRUE(f.service.latestRelease());
    EXPECT_EQ(f.service.latestRelease()->version, "1.2.0");
    EXPECT_FALSE(f.service.isChecking());
}

TEST(UpdateService, ThrottlesUnforcedChecksForSixWholeHours)
{
    UpdateFixture f;
    f.answer(R"("version":"1.1.0")");
    await(f.service.checkForUpdates());
    const QDateTime first = f.now;

    // 5 hours and 59 minutes later is one minute short of the interval, so no second request may
    // go out.
    f.now = first.addSecs(5 * 3600 + 59 * 60);
    await(f.service.checkForUpdates());
    EXPECT_EQ(f.http.requests().size(), 1);
    EXPECT_EQ(f.notifications, 2) << "a throttled call does not notify";

    f.answer(R"("version":"1.1.0")");
    await(f.service.checkForUpdates(true));
    EXPECT_EQ(f.http.requests().size(), 2) << "forced checks ignore the interval";
    // A forced check also restarts the interval: the six hours below count from here, not from the
    // first check.
    EXPECT_EQ(f.service.lastCheckedAt(), f.now);

    // The clock goes back: unforced checks wait until it has passed the last check by six hours.
    const QDateTime last = f.now;
    f.now = last.addSecs(-3 * 3600);
    await(f.service.checkForUpdates());
    f.now = last.addSecs(6 * 3600 - 1);
    await(f.service.checkForUpdates());
    EXPECT_EQ(f.http.requests().size(), 2);
    f.answer(R"("version":"1.1.0")");
    // Exactly 21600 seconds after the last check is enough, while 21599 above was not.
    f.now = last.addSecs(6 * 3600);
    await(f.service.checkForUpdates());
    EXPECT_EQ(f.http.requests().size(), 3);
}

TEST(UpdateService, FailedChecksKeepTheLastReleaseAndDoNotCount)
{
    // The first row has a well-formed body, so its version 9 would show up if the status were
    // ignored. The others arrive with status 200 and fail in their content: no object, no JSON, a
    // refusal, and a release that is a text.
    const struct {
        int status;
        QByteArray body;
    } failures[] = {
        {500, R"({"ok":true,"latest":{"version":"9"}})"},
        {200, "[]"},
        {200, "not json"},
        {200, R"({"ok":false,"message":"nein"})"},
        {200, R"({"ok":true,"latest":"1.0"})"},
    };
    for (const auto &failure : failures) {
        UpdateFixture f;
        f.answer(R"("version":"1.1.0")");
        await(f.service.checkForUpdates());
        const QDateTime checked = f.now;
        // Seven hours exceed the interval, so the unforced check really sends its request and
        // meets the failure.
        f.now = f.now.addSecs(7 * 3600);
        f.http.respond("GET", QString(), failure.status, failure.body);
        await(f.service.checkForUpdates());
        EXPECT_EQ(f.service.latestRelease()->version, "1.1.0") << failure.body.toStdString();
        EXPECT_EQ(f.service.lastCheckedAt(), checked);
        EXPECT_FALSE(f.service.isChecking());

        // One minute is far below six hours. Had the failed check started the interval, this one
        // would be held back and the count would stay at 2. It fails in the transport itself,
        // which must not reach the caller as an exception either.
        f.now = f.now.addSecs(60);
        f.http.failTransport("GET", QString());
        await(f.service.checkForUpdates());
        EXPECT_EQ(f.http.requests().size(), 3) << "the failed check did not start the interval";
    }
}

TEST(UpdateService, DismissalIsKeptByVersionAcrossInstances)
{
    UpdateFixture f;
    f.answer(R"("version":"1.3.0")");
    await(f.service.checkForUpdates());
    await(f.service.dismissCurrentUpdate());
    EXPECT_TRUE(f.service.latestRelease()->isDismissed);

    // A restart: a new service over the same preferences file.
    PreferencesStore reopened(f.preferences.filePath());
    // Only the preferences file links this service to the first one. Its unforced check must still
    // go out, so it starts with no earlier check to wait for.
    VellumixUpdateService restarted(f.http, reopened, f.opener, QUrl(QStringLiteral("https://cloud.example")));
    // The dismissal goes by version alone: the same version stays dismissed even when it is now
    // mandatory.
    f.answer(R"("version":"1.3.0","mandatory":true)");
    await(restarted.checkForUpdates());
    EXPECT_TRUE(restarted.latestRelease()->isDismissed);
    // A different version is not covered by the stored dismissal. The check is forced because it
    // follows the last one directly.
    f.answer(R"("version":"1.3.1")");
    await(restarted.checkForUpdates(true));
    EXPECT_FALSE(restarted.latestRelease()->isDismissed);
}

TEST(UpdateService, DownloadPageFallsBackToTheDefaultPage)
{
    // Addresses are trimmed, and only absolute http or https ones are opened; a blank, relative,
    // file or script address gives way to the download page under the service's address. The four
    // backslashes are two in the JSON text and one in the parsed address.
    const struct {
        const char *downloadUrl;
        const char *opened;
    } cases[] = {
        {"https://vellumix.example/get?x=1", "https://vellumix.example/get?x=1"},
        {" http://mirror.example/setup.exe ", "http://mirror.example/setup.exe"},
        {"   ", "https://cloud.example/download"},
        {"file:///C:/Windows/evil.exe", "https://cloud.example/download"},
        {"C:\\\\setup.exe", "https://cloud.example/download"},
        {"javascript:alert(1)", "https://cloud.example/download"},
        {"/relative/page", "https://cloud.example/download"},
    };
    for (const auto &c : cases) {
        UpdateFixture f;
        f.answer(QByteArray(R"("version":"2.0.0","downloadUrl":")") + c.downloadUrl + "\"");
        await(f.service.checkForUpdates());
        await(f.service.openDownloadPage());
        EXPECT_EQ(f.opener.opened, QStringList{QString::fromUtf8(c.opened)}) << c.downloadUrl;
    }
    // No check has run, so there is no release to take an address from, and the default page must
    // still open.
    UpdateFixture none;
    await(none.service.openDownloadPage());
    EXPECT_EQ(none.opener.opened, QStringList{QStringLiteral("https://cloud.example/download")});
}

namespace {

class RefusingUrlOpener final : public UrlOpener {
public:
    void openUrl(const QString &) override {}
    QCoro::Task<> open(QString) override
    {
        throw ExternalProgramException(QStringLiteral("xdg-open"), QStringLiteral("exit code 3"));
        // Never reached, but it makes the function a coroutine: the exception is then kept in the
        // task and raised where that is awaited, not at the call.
        co_return;
    }
};

} // namespace

// What the user asked for gets an answer; checks nobody asked for stay silent.
TEST(UpdateServiceNotice, AskedForChecksAndTheDownloadPageAnswerTheUser)
{
    struct Case {
        const char *what;
        bool force;
        int status;
        QByteArray latest;
        QString notice;
        bool isError;
    };
    // The notice depends on who asked: the same answers that give a text when forced leave it
    // empty at start-up. A newer release gives no text even when forced.
    const QList<Case> cases{
        {"asked, up to date", true, 200, R"("version":"1.0.0","updateAvailable":false)", QStringLiteral("Vellumix ist aktuell."), false},
        {"asked, newer release: the banner answers", true, 200, R"("version":"1.1.0","updateAvailable":true)", QString(), false},
        {"asked, service trouble", true, 503, {},
         QStringLiteral("Die Versionsprüfung ist gerade nicht möglich. Bitte versuche es später erneut."), true},
        {"at start-up, up to date", false, 200, R"("version":"1.0.0","updateAvailable":false)", QString(), false},
        {"at start-up, service trouble", false, 503, {}, QString(), false},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.what);
        UpdateFixture fixture;
        // The failing rows answer with HTML, as a gateway might, so the notice cannot come from a
        // message in the body.
        if (scenario.status == 200)
            fixture.answer(scenario.latest);
        else
            fixture.http.respond("GET", QStringLiteral("/api/releases/latest"), scenario.status, "<html></html>");
        await(fixture.service.checkForUpdates(scenario.force));
        EXPECT_EQ(fixture.service.noticeText(), scenario.notice);
        EXPECT_EQ(fixture.service.noticeIsError(), scenario.isError);
    }

    // The fixture always builds its service with the recording opener, so this one is put together
    // by hand around the opener that fails.
    QTemporaryDir folder;
    ScriptedHttpClient http;
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    RefusingUrlOpener refusing;
    VellumixUpdateService service(http, preferences, refusing, QUrl(QStringLiteral("https://cloud.example")));
    // The opener's exception must end as a notice and not leave this call. The expected text is
    // written for the user and names neither the program nor its exit code.
    await(service.openDownloadPage());
    EXPECT_EQ(service.noticeText(),
              QStringLiteral("Download-Seite konnte nicht geöffnet werden: Es ist kein Programm eingerichtet, das dies öffnen kann."));
    EXPECT_TRUE(service.noticeIsError());
}
