/*
 * Checks the cloud service's session handling, its authorised requests and the way it turns
 * answers into results or messages, along with the choice of charset for response bodies. Answers
 * are queued in a scripted HTTP client, the service call is awaited, and the test then looks at
 * the result, the recorded requests and the preferences. Most service tests first run a real
 * session exchange, so their request counts start from there. Session, device id and signed-in
 * user are shared through the fixture, and a stored session counts as reusable only as long as it
 * fits the user who is signed in.
 */
#include "platform/linux/linux_data_protection.h"
#include "platform/preferences_store.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_cloud_exception.h"
#include "support/async.h"
#include "support/fake_identity_provider.h"
#include "support/scripted_http_client.h"
#include "utils/response_text.h"
#include "utils/undecodable_text_exception.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace {

const QString base = QStringLiteral("https://cloud.test");
const QString sessionPath = QStringLiteral("/api/auth/firebase-session");

// Gives the first header of that name, whatever its case. An absent header and an empty one both
// come back as an empty array.
QByteArray headerOf(const HttpRequest &request, QByteArrayView name)
{
    for (const auto &header : request.headers)
        if (name.compare(header.name, Qt::CaseInsensitive) == 0)
            return header.value;
    return {};
}

// The user id is "user-" plus the uid, so a test can tell the service's own id from the account's
// uid. Both values go into one arg call, which replaces the markers in a single pass; a marker
// inside the token would stay as it is.
QByteArray sessionAnswer(const char *token, const char *uid = "uid-1")
{
    return QStringLiteral(R"({"ok":true,"token":"%1","userId":"user-%2","account":{"uid":"%2","email":"ada@example.com","displayName":"Ada"}})")
        .arg(QString::fromLatin1(token), QString::fromLatin1(uid))
        .toUtf8();
}

// Fixture with real preferences and real data protection in a temporary directory, and a scripted
// network and identity. The members are built in the order of their declaration, so m_dir comes
// before the paths made from it and m_cloud comes last. A user with the uid "uid-1" is signed in
// unless a test changes that.
class CloudApiServiceTest : public ::testing::Test {
protected:
    CloudApiServiceTest()
        : m_protection(m_dir.filePath(QStringLiteral("key")), false),
          m_preferences(m_dir.filePath(QStringLiteral("preferences.json"))),
          m_cloud(m_http, m_identity, m_preferences, base, &m_protection)
    {
        m_identity.user = IdentityUser{"uid-1", "ada@example.com", "Ada", true};
    }

    // Reads the text as it lies in the preferences, so a token comes back in its protected form.
    // The store is opened first so that the helper also works before the service has touched it.
    std::optional<QString> stored(const QString &key)
    {
        await(m_preferences.open());
        return m_preferences.readText(key);
    }

    // Stores a session by way of a real exchange, so its token is protected just as the service
    // does it. The identity is swapped for the exchange and put back afterwards, which lets a test
    // hold a session of a user who is not signed in. The exchange adds a request to the client's
    // list, so later counts have to start from its size at that point.
    void storeSessionOf(const QString &uid, const char *token)
    {
        m_http.respond("POST", sessionPath, 200, sessionAnswer(token, uid.toLatin1().constData()));
        const auto before = m_identity.user;
        m_identity.user = IdentityUser{uid, "x@example.com", "X", true};
        await(m_cloud.authenticateWithFirebaseIdToken(QStringLiteral("setup-token")));
        m_identity.user = before;
    }

    QByteArray preferencesFile() const
    {
        QFile file(m_dir.filePath(QStringLiteral("preferences.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    ScriptedHttpClient m_http;
    FakeIdentityProvider m_identity;
    LinuxDataProtection m_protection;
    PreferencesStore m_preferences;
    VellumixCloudApiService m_cloud;
};

// Returns the message of a VellumixCloudException, or a marker text when none is thrown, so that a
// missing failure shows up as a wrong message. Exceptions of other types pass through to the test.
QString messageOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const VellumixCloudException &error) {
        return error.message();
    }
    return QStringLiteral("<no VellumixCloudException>");
}

// ---- Session exchange ---------------------------------------------------------------------------------

TEST_F(CloudApiServiceTest, FirstExchangeSendsTheExactBodyAndStoresTheDeviceIdBeforeTheRequestLeaves)
{
    std::optional<QString> deviceIdWhenSent;
    ScriptedHttpClient::Step step;
    step.method = "POST";
    step.path = sessionPath;
    step.response = HttpResponse{200, {{"Content-Type", "application/json"}}, sessionAnswer("tok-1")};
    // Reads the device id at the moment the request is sent. A service that stored it only after
    // the answer would leave this empty, and a cut connection could then lose the id the server
    // has already seen.
    step.onSend = [&](const HttpRequest &) { deviceIdWhenSent = m_preferences.readText(VellumixCloudApiService::deviceIdKey); };
    m_http.respond(step);

    const VellumixCloudSession session = await(m_cloud.ensureSession());

    ASSERT_EQ(m_http.requests().size(), 1);
    const HttpRequest &request = m_http.requests().front();
    EXPECT_EQ(request.url.toString(), base + sessionPath);
    ASSERT_EQ(request.headers.size(), 1);
    EXPECT_EQ(request.headers.front().name, "Content-Type");
    EXPECT_EQ(request.headers.front().value, "application/json");
    ASSERT_TRUE(deviceIdWhenSent);
    // The body is compared as text, so the order of the keys counts too. The device id is not
    // known beforehand and is taken from the store; previousSessionToken is empty because no
    // session has been stored yet.
    const QByteArray expected = R"({"idToken":"id-token","deviceId":")" + deviceIdWhenSent->toUtf8()
        + R"(","platform":"windows","appVersion":"1.0.0-desktop","previousSessionToken":"","desktopSync":true})";
    EXPECT_EQ(request.body.toStdString(), expected.toStdString());
    // An ordinary exchange is content with a cached id token. A forced exchange, or a renewal
    // after a 401, asks for a new one, as the tests further down check.
    EXPECT_TRUE(m_identity.calls.contains(QStringLiteral("idToken:cached")));

    EXPECT_EQ(session.token, QStringLiteral("tok-1"));
    EXPECT_EQ(session.userId, QStringLiteral("user-uid-1"));
    EXPECT_EQ(session.provider, QStringLiteral("firebase"));
    EXPECT_EQ(session.firebaseUid, QStringLiteral("uid-1"));
    EXPECT_EQ(session.email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(session.displayName, QStringLiteral("Ada"));
    EXPECT_EQ(stored(VellumixCloudApiService::deviceIdKey), deviceIdWhenSent);
}

TEST_F(CloudApiServiceTest, TheTokenIsNeverStoredInTheClear)
{
    m_http.respond("POST", sessionPath, 200, sessionAnswer("secret-session-token-123"));
    await(m_cloud.ensureSession());
    await(m_preferences.writeText(QStringLiteral("flush"), QStringLiteral("1")));

    const auto raw = stored(VellumixCloudApiService::sessionTokenKey);
    ASSERT_TRUE(raw);
    // The prefix marks a protected value. Text without it is read as a token in the clear, which
    // the next test relies on.
    EXPECT_TRUE(raw->startsWith(QStringLiteral("vxp1:")));
    EXPECT_FALSE(preferencesFile().contains("secret-session-token-123"));
    EXPECT_EQ(await(m_cloud.storedSession())->token, QStringLiteral("secret-session-token-123"));
}

TEST_F(CloudApiServiceTest, AStoredTokenInTheClearReadsUnchangedAndAnUnreadableOneReadsAsAbsent)
{
    await(m_preferences.open());
    await(m_preferences.writeText(VellumixCloudApiService::sessionUserIdKey, QStringLiteral("user-1")));
    await(m_preferences.writeText(VellumixCloudApiService::sessionTokenKey, QStringLiteral("plain-token")));
    auto session = await(m_cloud.storedSession());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token, QStringLiteral("plain-token"));
    EXPECT_EQ(session->provider, QStringLiteral("firebase")) << "a stored session without provider reads as firebase";

    // The prefix is there but what follows cannot be unprotected. storedSession then reports no
    // session and does not throw.
    await(m_preferences.writeText(VellumixCloudApiService::sessionTokenKey, QStringLiteral("vxp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")));
    EXPECT_FALSE(await(m_cloud.storedSession()));
}

TEST_F(CloudApiServiceTest, SessionOfAnotherUserIsNotReusedAndItsTokenGoesAlongAsPrevious)
{
    // The stored session carries the uid "uid-other" while "uid-1" is signed in, so ensureSession
    // runs an exchange even without being forced. The old token is sent in its readable form, not
    // as it is stored.
    storeSessionOf(QStringLiteral("uid-other"), "old-token");
    m_http.respond("POST", sessionPath, 200, sessionAnswer("new-token"));

    const auto session = await(m_cloud.ensureSession());
    EXPECT_EQ(session.token, QStringLiteral("new-token"));
    const auto body = boost::json::parse(m_http.requests().back().body.toStdString()).as_object();
    EXPECT_EQ(body.at("previousSessionToken").as_string(), "old-token");
}

// Which stored sessions ensureSession reuses.
TEST_F(CloudApiServiceTest, SessionReuseRules)
{
    // Two questions decide a case: whether someone is signed in, and whether an exchange is
    // forced. Without a user an unforced call still gets the stored session, but a forced one
    // cannot run an exchange and fails before any request leaves.
    struct Case {
        const char *name;
        bool signedIn;
        bool force;
        bool storedForSameUser;
        bool expectExchange;
        bool expectFailure;
    };
    const Case cases[] = {
        {"same user, not forced: reused", true, false, true, false, false},
        {"same user, forced: exchanged", true, true, true, true, false},
        {"no user, not forced: stored one reused", false, false, true, false, false},
        {"no user, forced: fails even with a stored session", false, true, true, false, true},
        {"no user, nothing stored: fails", false, false, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own preferences, client and identity, since a session stored by one
        // case would otherwise change the next. Only the data protection is shared.
        QTemporaryDir dir;
        PreferencesStore preferences(dir.filePath(QStringLiteral("p.json")));
        ScriptedHttpClient http;
        FakeIdentityProvider identity;
        identity.user = IdentityUser{"uid-1", "ada@example.com", "Ada", true};
        VellumixCloudApiService cloud(http, identity, preferences, base, &m_protection);
        if (c.storedForSameUser) {
            http.respond("POST", sessionPath, 200, sessionAnswer("stored"));
            await(cloud.authenticateWithFirebaseIdToken(QStringLiteral("t")));
        }
        // The user goes away only after the session has been stored, which leaves a session
        // without a signed-in user.
        if (!c.signedIn)
            identity.user.reset();
        const qsizetype before = http.requests().size();
        if (c.expectExchange)
            http.respond("POST", sessionPath, 200, sessionAnswer("fresh"));
        QString failure;
        try {
            const auto session = await(cloud.ensureSession(c.force));
            EXPECT_EQ(session.token, c.expectExchange ? QStringLiteral("fresh") : QStringLiteral("stored"));
        } catch (const VellumixCloudException &error) {
            failure = error.message();
        }
        EXPECT_EQ(http.requests().size() - before, c.expectExchange ? 1 : 0);
        // The failure text stays empty when nothing is thrown, so this line also catches a failure
        // that no case expects.
        EXPECT_EQ(failure, c.expectFailure ? QStringLiteral("Bitte melde dich zuerst mit deinem Vellumix-Konto an.") : QString());
        if (c.expectExchange)
            EXPECT_TRUE(identity.calls.contains(QStringLiteral("idToken:forced")));
    }
}

TEST_F(CloudApiServiceTest, ExchangeRefusalsAndIncompleteSessions)
{
    struct Case {
        int status;
        QByteArray body;
        QString message;
    };
    // The service's own words win over the text made from the status. A 200 is not enough by
    // itself: ok has to be true, the token must not be empty and the user id has to be there, and
    // an answer that is not an object is refused before its fields are looked at.
    const Case cases[] = {
        {503, "", QStringLiteral("Login konnte nicht mit der Cloud verbunden werden (503).")},
        {401, R"({"error":"Token abgelaufen"})", QStringLiteral("Token abgelaufen")},
        {200, R"({"ok":false})", QStringLiteral("Login wurde von der Cloud abgelehnt.")},
        {200, R"({"ok":true,"token":"","userId":"u"})", QStringLiteral("Cloud-Sitzung ist unvollständig.")},
        {200, R"({"ok":true,"token":"t"})", QStringLiteral("Cloud-Sitzung ist unvollständig.")},
        {200, R"([1])", QStringLiteral("Unerwartete API-Antwort.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        m_http.respond("POST", sessionPath, c.status, c.body);
        EXPECT_EQ(messageOf([&] { await(m_cloud.authenticateWithFirebaseIdToken(QStringLiteral("t"))); }), c.message);
        // Since a refused exchange leaves no token behind, the cases can run one after the other
        // on the same fixture.
        EXPECT_FALSE(stored(VellumixCloudApiService::sessionTokenKey)) << "nothing is stored";
    }
    // An empty id token ends the sign-in before any exchange; no answer is queued for one.
    m_identity.token.clear();
    EXPECT_EQ(messageOf([&] { await(m_cloud.authenticateWithFirebaseUser(*m_identity.user)); }),
              QStringLiteral("Firebase-Anmeldung konnte nicht bestätigt werden."));
}

TEST_F(CloudApiServiceTest, AccountThatIsNoObjectAndBlankNamesLeaveTheirKeysOut)
{
    m_http.respond("POST", sessionPath, 200, R"({"ok":true,"token":"t1","userId":"u1","account":"nope"})");
    auto session = await(m_cloud.authenticateWithFirebaseIdToken(QStringLiteral("t")));
    // The account is a string here. It is passed over and the session still counts, because token
    // and user id are enough for it.
    EXPECT_FALSE(session.firebaseUid);
    EXPECT_FALSE(stored(VellumixCloudApiService::sessionFirebaseUidKey));
    // Without the user's id the stored session does not belong to the signed-in user: a new exchange runs.
    m_http.respond("POST", sessionPath, 200, R"({"ok":true,"token":"t2","userId":"u1","account":{"uid":"uid-1","email":" a@b.c ","displayName":"   "}})");
    session = await(m_cloud.ensureSession());
    EXPECT_EQ(session.token, QStringLiteral("t2"));
    // The e-mail is trimmed before it is stored. A name of blanks only is empty after trimming, so
    // its key is left out and no empty text is stored.
    EXPECT_EQ(stored(VellumixCloudApiService::sessionEmailKey), QStringLiteral("a@b.c"));
    EXPECT_FALSE(stored(VellumixCloudApiService::sessionNameKey));
}

TEST_F(CloudApiServiceTest, ClearSessionRemovesTheSixKeysAndKeepsTheDeviceId)
{
    m_http.respond("POST", sessionPath, 200, sessionAnswer("t"));
    await(m_cloud.ensureSession());
    // The device id belongs to the installation and not to the session, so it is remembered here
    // and has to be the same after clearing.
    const auto device = stored(VellumixCloudApiService::deviceIdKey);
    await(m_cloud.clearSession());
    for (const QString &key : {VellumixCloudApiService::sessionTokenKey, VellumixCloudApiService::sessionUserIdKey,
                               VellumixCloudApiService::sessionProviderKey, VellumixCloudApiService::sessionFirebaseUidKey,
                               VellumixCloudApiService::sessionEmailKey, VellumixCloudApiService::sessionNameKey})
        EXPECT_FALSE(stored(key)) << key.toStdString();
    EXPECT_EQ(stored(VellumixCloudApiService::deviceIdKey), device);
}

TEST(CloudDeviceId, HasTheDocumentedShape)
{
    const QString id = VellumixCloudApiService::makeDeviceId(1765843200123456);
    // The prefix has 19 characters, the number 16, the underscore 1 and the tail 32, which makes
    // 68.
    EXPECT_EQ(id.size(), 68);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\Avx_desktop_windows_1765843200123456_[A-Za-z0-9_-]{32}\\z")).match(id).hasMatch())
        << id.toStdString();
    // The same number twice gives two ids, so the tail does not depend on the number alone.
    EXPECT_NE(id, VellumixCloudApiService::makeDeviceId(1765843200123456));
}

// ---- Authorised requests ------------------------------------------------------------------------------

TEST_F(CloudApiServiceTest, AuthorizedPostRenewsExactlyOnceAfter401)
{
    storeSessionOf(QStringLiteral("uid-1"), "stale");
    // The setup is dropped from the record of identity calls, so that the check at the end sees
    // only what the renewal asks for.
    m_identity.calls.clear();
    const qsizetype before = m_http.requests().size();
    m_http.respond("POST", QStringLiteral("/api/cloud/download-url"), 401, R"({"message":"expired"})");
    m_http.respond("POST", sessionPath, 200, sessionAnswer("fresh"));
    m_http.respond("POST", QStringLiteral("/api/cloud/download-url"), 200, R"({"ok":true,"downloadUrl":"x"})");

    boost::json::object body;
    body["fileId"] = "f1";
    const auto answer = await(m_cloud.authorizedPost(QStringLiteral("/api/cloud/download-url"), body));
    EXPECT_EQ(answer.at("downloadUrl").as_string(), "x");

    const auto &requests = m_http.requests();
    // The refused request is at before, the session exchange at before + 1 and the repeated
    // request at before + 2, now with the fresh token.
    ASSERT_EQ(requests.size() - before, 3);
    EXPECT_EQ(headerOf(requests[before], "Authorization"), "Bearer stale");
    EXPECT_EQ(headerOf(requests[before], "Content-Type"), "application/json");
    EXPECT_EQ(requests[before].body, R"({"fileId":"f1"})");
    EXPECT_EQ(headerOf(requests[before + 2], "Authorization"), "Bearer fresh");
    EXPECT_EQ(m_identity.calls.filter(QStringLiteral("idToken")), QStringList{QStringLiteral("idToken:forced")});
}

// The renewed token is refused as well. The service gives up there, since going on would repeat
// exchange and request without end. The HTML body holds no message, so the text comes from the
// status.
TEST_F(CloudApiServiceTest, ASecond401FailsAfterOneRenewal)
{
    storeSessionOf(QStringLiteral("uid-1"), "stale");
    const qsizetype before = m_http.requests().size();
    m_http.respond("POST", QStringLiteral("/api/cloud/upload-complete"), 401, "");
    m_http.respond("POST", sessionPath, 200, sessionAnswer("fresh"));
    m_http.respond("POST", QStringLiteral("/api/cloud/upload-complete"), 401, "<html>no</html>");
    EXPECT_EQ(messageOf([&] { await(m_cloud.authorizedPost(QStringLiteral("/api/cloud/upload-complete"), {})); }),
              QStringLiteral("Cloud-Anfrage fehlgeschlagen (401)."));
    EXPECT_EQ(m_http.requests().size() - before, 3);
}

// The refusal and error-payload rules for authorised requests.
TEST_F(CloudApiServiceTest, ErrorPayloads)
{
    struct Case {
        int status;
        QByteArray contentType;
        QByteArray body;
        QString message;
    };
    // ok has to be the boolean true; the text "true" and the number 1 are refusals. A blank or
    // null message gives way to error, the chosen text is trimmed, and a number or false is
    // written out as text. A body that is not JSON on an error status falls back to the status
    // text. In the last row the literal is split after \xdf because the e that follows would be
    // read as another hex digit.
    const Case cases[] = {
        {200, "application/json", R"({"ok":"true"})", QStringLiteral("Cloud-Anfrage wurde abgelehnt.")},
        {200, "application/json", R"({"ok":1})", QStringLiteral("Cloud-Anfrage wurde abgelehnt.")},
        {200, "application/json", R"({"ok":false,"message":"Kontingent erschöpft"})", QStringLiteral("Kontingent erschöpft")},
        {400, "application/json", R"({"message":"   ","error":"  Ungültig  "})", QStringLiteral("Ungültig")},
        {400, "application/json", R"({"message":42})", QStringLiteral("42")},
        {400, "application/json", R"({"message":null,"error":false})", QStringLiteral("false")},
        {500, "text/html", "<html><body>Oops</body></html>", QStringLiteral("Cloud-Anfrage fehlgeschlagen (500).")},
        {404, "", "", QStringLiteral("Cloud-Anfrage fehlgeschlagen (404).")},
        {200, "application/json", "[]", QStringLiteral("Unerwartete API-Antwort.")},
        // A message in ISO-8859-1 (no charset given for a non-JSON type) decodes byte by byte.
        {409, "text/plain", "{\"message\":\"Gr\xfc\xdf""e\"}", QStringLiteral("Grüße")},
    };
    storeSessionOf(QStringLiteral("uid-1"), "t");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        ScriptedHttpClient::Step step;
        step.response.status = c.status;
        // The case without a content type gets no header at all, which is not the same as an empty
        // one.
        if (!c.contentType.isEmpty())
            step.response.headers.append({"Content-Type", c.contentType});
        step.response.body = c.body;
        m_http.respond(step);
        EXPECT_EQ(messageOf([&] { await(m_cloud.authorizedPost(QStringLiteral("/api/cloud/upload-url"), {})); }), c.message);
    }

    // Not JSON at all on 2xx, and bytes invalid in UTF-8: the parser's and the decoder's own failures.
    m_http.respond("POST", {}, 200, "not json");
    // On an error status a body that is not JSON still gave a cloud message. On a 200 the parser's
    // own exception comes through, so a caller that catches only VellumixCloudException does not
    // see it.
    EXPECT_THROW(await(m_cloud.authorizedPost(QStringLiteral("/x"), {})), boost::system::system_error);
    m_http.respond("POST", {}, 200, "{\"ok\":true,\"x\":\"\xff\"}");
    EXPECT_THROW(await(m_cloud.authorizedPost(QStringLiteral("/x"), {})), UndecodableTextException);
    // A connection that fails gives HttpTransportException here, unchanged. Only an answer from
    // the service becomes a cloud exception.
    m_http.failTransport("POST", {});
    EXPECT_THROW(await(m_cloud.authorizedPost(QStringLiteral("/x"), {})), HttpTransportException);
}

// What a refusal points at comes from its status when the service gives no words of its own, and from
// those words, read once, when it does.
TEST_F(CloudApiServiceTest, ARefusalCarriesWhatItsStatusOrTheServiceSays)
{
    using Sign = FailureSigns::Sign;
    struct Case {
        int status;
        QByteArray body;
        QString message;
        FailureSigns signs;
    };
    // The status speaks only when the service says nothing: a bare 401 means a refused session,
    // while a 401 with words that match no sign carries none. The words can also point elsewhere
    // than the status, as with "unauthorized" on a 403, which counts as a refused session and not
    // as refused access. A refusal sent with a 200 is read in the same way.
    const Case cases[] = {
        {401, "", QStringLiteral("Cloud-Anfrage fehlgeschlagen (401)."), {Sign::SessionRefused}},
        {401, R"({"message":"Sitzung ungültig"})", QStringLiteral("Sitzung ungültig"), {}},
        {403, R"({"message":"unauthorized"})", QStringLiteral("unauthorized"), {Sign::SessionRefused}},
        {403, R"({"error":"open: Permission denied"})", QStringLiteral("open: Permission denied"), {Sign::AccessRefused}},
        {200, R"({"ok":false,"message":"no network"})", QStringLiteral("no network"), {Sign::Network}},
        {500, "", QStringLiteral("Cloud-Anfrage fehlgeschlagen (500)."), {}},
    };
    storeSessionOf(QStringLiteral("uid-1"), "t");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        m_http.respond("POST", QStringLiteral("/api/cloud/upload-url"), c.status, c.body);
        try {
            // With false as the third argument a 401 is not followed by a renewal, so the single
            // queued answer is the one that is reported.
            await(m_cloud.authorizedPost(QStringLiteral("/api/cloud/upload-url"), {}, false));
            ADD_FAILURE() << "no refusal";
        } catch (const VellumixCloudException &refusal) {
            EXPECT_EQ(refusal.message(), c.message);
            EXPECT_TRUE(refusal.signs() == c.signs);
        }
    }
}

TEST(ResponseText, ChoosesTheCharsetFromTheContentType)
{
    // These two bytes show which charset was used: UTF-8 reads them as one character, ISO-8859-1
    // as two. JSON defaults to UTF-8 and other types to ISO-8859-1. A named charset overrides the
    // default, with or without quotes, and an unknown name falls back to ISO-8859-1.
    const QByteArray umlaut = "\xc3\xa4"; // "ä" in UTF-8
    EXPECT_EQ(ResponseText::decode("application/json", umlaut), QStringLiteral("ä"));
    EXPECT_EQ(ResponseText::decode("application/json; charset=iso-8859-1", umlaut), QStringLiteral("Ã¤"));
    EXPECT_EQ(ResponseText::decode("text/plain", umlaut), QStringLiteral("Ã¤"));
    EXPECT_EQ(ResponseText::decode("", umlaut), QStringLiteral("Ã¤"));
    EXPECT_EQ(ResponseText::decode("text/plain; charset=\"UTF-8\"", umlaut), QStringLiteral("ä"));
    EXPECT_EQ(ResponseText::decode("text/plain; charset=x-unknown", umlaut), QStringLiteral("Ã¤"));
    // UTF-8 and US-ASCII refuse bytes they cannot hold and put no replacement character in their
    // place. ISO-8859-1 gives a character to every byte, so it has nothing to refuse.
    EXPECT_THROW(ResponseText::decode("application/json", "\xff"), std::runtime_error);
    EXPECT_THROW(ResponseText::decode("text/plain; charset=us-ascii", umlaut), UndecodableTextException);
}

// The listing is parsed from the body itself when it is UTF-8: that path accepts and refuses exactly what
// the decoder does, and reads the same text.
TEST(ResponseText, TheUtf8BodyAgreesWithTheDecoder)
{
    const QByteArray bodies[] = {
        "plain", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", "\xef\xbb\xbf{}", "",
        "\xc0\x80",         // overlong
        "\xe0\x80\xaf",     // overlong
        "\xed\xa0\x80",     // a surrogate
        "\xf4\x90\x80\x80", // above U+10FFFF
        "\xe2\x82",         // cut short
        "\x80", "\xff", "a\xc3",
    };
    for (const QByteArray &body : bodies) {
        SCOPED_TRACE(body.toHex().toStdString());
        const HttpResponse response{200, {{"Content-Type", "application/json"}}, body};
        // Stays empty when the decoder refuses the body. The decoder's verdict then decides what
        // utf8Body has to do with the same bytes: give a view with the same text, or throw as
        // well.
        std::optional<QString> decoded;
        try {
            decoded = ResponseText::decode(response);
        } catch (const std::runtime_error &) {
        }
        if (decoded) {
            // The view owns no bytes, so the response has to outlive it.
            const std::optional<QByteArrayView> view = ResponseText::utf8Body(response);
            ASSERT_TRUE(view);
            EXPECT_EQ(QString::fromUtf8(*view), *decoded);
        } else {
            EXPECT_THROW(ResponseText::utf8Body(response), std::runtime_error);
        }
    }
    // There are two ways of not getting a view. A body that is not declared as UTF-8 gives an
    // empty optional, even when its bytes are plain ASCII, and has to go through the decoder; a
    // body declared as UTF-8 but invalid throws.
    EXPECT_FALSE(ResponseText::utf8Body(HttpResponse{200, {{"Content-Type", "text/plain"}}, "x"}));
    EXPECT_TRUE(ResponseText::utf8Body(HttpResponse{200, {{"Content-Type", "text/plain; charset=utf-8"}}, "x"}));
}

// ---- Usage and e-mails --------------------------------------------------------------------------------

TEST_F(CloudApiServiceTest, UsageAnswers)
{
    struct Case {
        QByteArray body;
        VellumixUsage usage;
    };
    // The fields are used bytes, storage and file count. A missing or unusable value gives 0, but
    // 2 GiB (2147483648) for the storage. Numbers may come as text with blanks around them, so "
    // -7 " is -7, and 1.5e3 is 1500 because it is a whole number. The text "12.5" is not whole and
    // true is no number, so both fall back to their defaults. An unusable field does not spoil the
    // others.
    const Case cases[] = {
        {R"({})", {0, 2147483648LL, 0}},
        {R"({"usage":null})", {0, 2147483648LL, 0}},
        {R"({"usage":[1,2]})", {0, 2147483648LL, 0}},
        {R"({"usage":{"usedBytes":"1024","storageBytes":5368709120,"fileCount":3,"storagePercent":1}})", {1024, 5368709120LL, 3}},
        {R"({"usage":{"usedBytes":1.5e3,"fileCount":" -7 "}})", {1500, 2147483648LL, -7}},
        {R"({"usage":{"usedBytes":"viel","storageBytes":"12.5","fileCount":true}})", {0, 2147483648LL, 0}},
    };
    storeSessionOf(QStringLiteral("uid-1"), "t");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        m_http.respond("GET", QStringLiteral("/api/purchases/status"), 200, c.body);
        EXPECT_EQ(await(m_cloud.fetchUsage()), c.usage);
        const HttpRequest &request = m_http.requests().back();
        EXPECT_EQ(headerOf(request, "Authorization"), "Bearer t");
        EXPECT_EQ(headerOf(request, "Cache-Control"), "no-cache");
    }
}

TEST_F(CloudApiServiceTest, UsageRenewsOnceAfter401AndReportsOtherStatuses)
{
    storeSessionOf(QStringLiteral("uid-1"), "stale");
    m_http.respond("GET", QStringLiteral("/api/purchases/status"), 401, "");
    m_http.respond("POST", sessionPath, 200, sessionAnswer("fresh"));
    m_http.respond("GET", QStringLiteral("/api/purchases/status"), 200, R"({"usage":{"usedBytes":5}})");
    EXPECT_EQ(await(m_cloud.fetchUsage()).usedBytes, 5);
    EXPECT_EQ(headerOf(m_http.requests().back(), "Authorization"), "Bearer fresh");

    // Only a 401 leads to a renewal. A 502 is reported at once, with the text that belongs to the
    // usage request.
    m_http.respond("GET", QStringLiteral("/api/purchases/status"), 502, "");
    EXPECT_EQ(messageOf([&] { await(m_cloud.fetchUsage()); }), QStringLiteral("Speicherstatus konnte nicht geladen werden (502)."));
}

TEST_F(CloudApiServiceTest, PasswordResetAndVerificationMails)
{
    m_http.respond("POST", QStringLiteral("/api/auth/email/password-reset"), 200, R"({"ok":true})");
    // The address is trimmed and put into lower case before it is sent. No session is needed, as
    // someone who has lost a password cannot sign in.
    await(m_cloud.requestPasswordResetEmail(QStringLiteral("  Ada@Example.COM ")));
    EXPECT_EQ(m_http.requests().back().body, R"({"email":"ada@example.com"})");
    EXPECT_TRUE(headerOf(m_http.requests().back(), "Authorization").isEmpty());

    m_http.respond("POST", QStringLiteral("/api/auth/email/password-reset"), 429, "");
    EXPECT_EQ(messageOf([&] { await(m_cloud.requestPasswordResetEmail(QStringLiteral("a@b.c"))); }),
              QStringLiteral("Passwort-E-Mail konnte nicht versendet werden (429)."));
    m_http.respond("POST", QStringLiteral("/api/auth/email/password-reset"), 200, R"({"ok":false})");
    EXPECT_EQ(messageOf([&] { await(m_cloud.requestPasswordResetEmail(QStringLiteral("a@b.c"))); }),
              QStringLiteral("Passwort-E-Mail wurde abgelehnt."));

    m_http.respond("POST", QStringLiteral("/api/auth/email/verification"), 200, R"({"ok":true})");
    await(m_cloud.requestEmailVerificationEmail(*m_identity.user));
    EXPECT_EQ(m_http.requests().back().body, R"({"idToken":"id-token"})");
    // The verification mail is asked for with a newly fetched id token, where the ordinary
    // exchange takes a cached one.
    EXPECT_EQ(m_identity.calls.back(), QStringLiteral("idToken:forced"));
    m_http.respond("POST", QStringLiteral("/api/auth/email/verification"), 500, R"({"error":"Mailer down"})");
    EXPECT_EQ(messageOf([&] { await(m_cloud.requestEmailVerificationEmail(*m_identity.user)); }), QStringLiteral("Mailer down"));
    // The number 0 is not true, so this 200 counts as a refusal, as it does for authorised
    // requests.
    m_http.respond("POST", QStringLiteral("/api/auth/email/verification"), 200, R"({"ok":0})");
    EXPECT_EQ(messageOf([&] { await(m_cloud.requestEmailVerificationEmail(*m_identity.user)); }),
              QStringLiteral("Bestätigungs-E-Mail wurde abgelehnt."));

    // Without a token nothing is sent.
    const qsizetype before = m_http.requests().size();
    // The count taken just before shows that the missing token is noticed before the request and
    // not after an answer.
    m_identity.token.clear();
    EXPECT_EQ(messageOf([&] { await(m_cloud.requestEmailVerificationEmail(*m_identity.user)); }),
              QStringLiteral("Firebase Konto konnte nicht bestätigt werden."));
    EXPECT_EQ(m_http.requests().size(), before);
}

TEST(CloudExceptionText, ReadsClassNameAndMessage)
{
    // what() puts the class name before the message and encodes it as UTF-8, so umlauts survive.
    // message() gives the text alone, which is what the other tests compare.
    EXPECT_STREQ(VellumixCloudException(QStringLiteral("Grüße")).what(), "VellumixCloudException: Grüße");
}

} // namespace
