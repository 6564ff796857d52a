/*
 * Drives the Firebase sign-in provider through scripted HTTP answers and checks what it sends,
 * what it reports and what it leaves on disk. A typical test builds a provider, awaits its
 * start-up, and signs in through a password call followed by an account lookup. A restart is
 * played by letting one provider go out of scope and building another on the same user file, so
 * that file and the key file are what carries state across. Answers have to be scripted before the
 * call that uses them, because start-up with a stored user already sends a token request.
 */
#include "identity/firebase_identity_provider.h"
#include "identity/identity_error.h"
#include "platform/linux/linux_data_protection.h"
#include "services/vellumix_auth_service.h"
#include "support/async.h"
#include "support/scripted_http_client.h"
#include "support/unprivileged.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <sys/stat.h>

namespace {

// The display name is empty and there is no verified flag here, while the lookup answer has "Ada"
// and true. A test can therefore tell from the resulting user whether the lookup was taken into
// account.
const QByteArray signInAnswer =
    R"({"localId":"uid-1","email":"ada@example.com","displayName":"","idToken":"id-1","refreshToken":"refresh-secret-1","expiresIn":"3600","registered":true})";
const QByteArray lookupAnswer = R"({"users":[{"localId":"uid-1","email":"ada@example.com","displayName":"Ada","emailVerified":true}]})";
// The ID token changes to id-2 so a renewal can be told from the first sign-in. Name and email are
// absent, so after a restart they can only come from the stored user.
const QByteArray refreshAnswer = R"({"id_token":"id-2","refresh_token":"refresh-secret-1","expires_in":"3600","user_id":"uid-1"})";

// Gives a marker text instead of failing when the file cannot be opened. The marker is 12 bytes
// long, so it cannot pass for a 32-byte key.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Builds a Firebase-style error body: USER_DISABLED becomes
// {"error":{"code":400,"message":"USER_DISABLED","errors":[]}}. The message is inserted without
// escaping, so it must not contain quotes or backslashes.
QByteArray errorAnswer(const char *message)
{
    return QByteArray(R"({"error":{"code":400,"message":")") + message + R"(","errors":[]}})";
}

// GoogleTest builds a new fixture for each test, which gives every test its own directory, key
// path and HTTP script. Providers made within one test share all three, and that is what makes
// restarts possible.
class FirebaseIdentityProviderTest : public ::testing::Test {
protected:
    FirebaseIdentityProviderTest() : m_protection(m_dir.filePath(QStringLiteral("key")), false)
    {
        // The environment belongs to the whole process and one test below changes this variable,
        // so it is set again for each test. Clearing the emulator host keeps requests on the
        // public addresses that the tests compare against.
        qputenv("VELLUMIX_FIREBASE_OPTIONS", R"({"apiKey":"demo-key","projectId":"demo-p"})");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    }

    // Every provider made here reads and writes the same user file and seals with the same key, so
    // a later one can open what an earlier one stored. The closures hold the fixture's pointer, so
    // the provider must not outlive the fixture.
    std::unique_ptr<FirebaseIdentityProvider> makeProvider()
    {
        FirebaseIdentityProvider::Storage storage;
        storage.userFilePath = userFile();
        storage.seal = [this](QString plain) { return m_protection.protectText(std::move(plain)); };
        storage.unseal = [this](QString sealed) { return m_protection.unprotectText(std::move(sealed)); };
        return std::make_unique<FirebaseIdentityProvider>(m_http, std::move(storage));
    }

    QString userFile() const { return m_dir.filePath(QStringLiteral("identity_user.json")); }

    // Scripts both steps of a sign-in, the password check and then the lookup, before starting the
    // call. The provider must already be initialised. Afterwards the user is uid-1 with ID token
    // id-1 and refresh token refresh-secret-1.
    void signIn(FirebaseIdentityProvider &provider)
    {
        m_http.respond("POST", QStringLiteral("/v1/accounts:signInWithPassword"), 200, signInAnswer);
        m_http.respond("POST", QStringLiteral("/v1/accounts:lookup"), 200, lookupAnswer);
        await(provider.signInWithEmailAndPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
    }

    // Has to stay declared before m_protection, whose constructor call takes the key path from
    // this directory. Members are destroyed in reverse order, so the directory also goes last.
    QTemporaryDir m_dir;
    ScriptedHttpClient m_http;
    LinuxDataProtection m_protection;
};

TEST_F(FirebaseIdentityProviderTest, WithoutOptionsTheDefaultAppFailsNamingFirebaseOptions)
{
    // Replaces the inline JSON from the fixture with a path at which no file exists. This has to
    // happen before start-up.
    qputenv("VELLUMIX_FIREBASE_OPTIONS", m_dir.filePath(QStringLiteral("missing.json")).toUtf8());
    auto provider = makeProvider();
    try {
        await(provider->initializeDefaultApp());
        FAIL() << "no failure";
    } catch (const IdentityError &error) {
        // A configuration failure carries no error code, so callers have only the text to go by,
        // and that text must name what is missing.
        EXPECT_TRUE(error.code().isEmpty());
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("FirebaseOptions")));
    }
    EXPECT_FALSE(provider->hasApps());
}

TEST_F(FirebaseIdentityProviderTest, SignInAsksTheRestApiAndRemembersTheUserSealed)
{
    auto provider = makeProvider();
    await(provider->initializeDefaultApp());
    ASSERT_TRUE(provider->hasApps());
    std::vector<std::optional<IdentityUser>> events;
    // Connected after start-up, so the list holds only what the sign-in itself reports.
    QObject::connect(provider.get(), &IdentityProvider::authStateChanged,
                     [&](const std::optional<IdentityUser> &user) { events.push_back(user); });
    signIn(*provider);

    // Index 0 is the password call because start-up without a stored user sends nothing; the
    // lookup follows at index 1. The key in the address is the demo-key set by the fixture.
    const HttpRequest &request = m_http.requests().at(0);
    EXPECT_EQ(request.url.toString(),
              QStringLiteral("https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=demo-key"));
    // Compared as text, so the order of the fields and the spacing count too.
    EXPECT_EQ(request.body, R"({"email":"ada@example.com","password":"pw","returnSecureToken":true})");
    EXPECT_EQ(m_http.requests().at(1).body, R"({"idToken":"id-1"})");

    // The name and the verified flag come from the lookup, since the sign-in answer has an empty
    // name and no flag.
    const IdentityUser expected{"uid-1", "ada@example.com", "Ada", true};
    EXPECT_EQ(provider->currentUser(), expected);
    // Two requests make up the sign-in, but listeners hear of it once, with the completed user
    // rather than a half-filled one first.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front(), expected);

    QFile file(userFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // The refresh token would let its holder obtain new ID tokens, so it must not appear in the
    // file as plain text.
    EXPECT_FALSE(stored.contains("refresh-secret-1"));
    EXPECT_TRUE(stored.contains("vxp1:"));
    // Masks out everything but the read bits for group and others; the result is empty when
    // neither is set, as with mode 0600.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

TEST_F(FirebaseIdentityProviderTest, IdTokensAreReusedUntilForced)
{
    auto provider = makeProvider();
    await(provider->initializeDefaultApp());
    EXPECT_EQ(await(provider->idToken(false)), QString()) << "no user, no token";
    signIn(*provider);
    // The count is taken after the sign-in, so an unchanged count shows that id-1 came from memory
    // and not from the server.
    const qsizetype before = m_http.requests().size();
    EXPECT_EQ(await(provider->idToken(false)), QStringLiteral("id-1"));
    EXPECT_EQ(m_http.requests().size(), before);

    m_http.respond("POST", QStringLiteral("/v1/token"), 200, refreshAnswer);
    EXPECT_EQ(await(provider->idToken(true)), QStringLiteral("id-2"));
    // The token request goes to a different host than the sign-in calls, and its body is
    // form-encoded instead of JSON. Parsing it as a query keeps the check independent of the order
    // of the fields.
    const HttpRequest &refresh = m_http.requests().back();
    EXPECT_EQ(refresh.url.host(), QStringLiteral("securetoken.googleapis.com"));
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(refresh.body)).queryItemValue(QStringLiteral("refresh_token")),
              QStringLiteral("refresh-secret-1"));
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(refresh.body)).queryItemValue(QStringLiteral("grant_type")),
              QStringLiteral("refresh_token"));
}

TEST_F(FirebaseIdentityProviderTest, ARestartRestoresTheUserAndADisabledAccountIsSignedOut)
{
    {
        auto provider = makeProvider();
        await(provider->initializeDefaultApp());
        signIn(*provider);
    }
    {
        // The first provider is gone at this point, so the user can only come from the file. The
        // token answer is scripted before start-up because start-up itself renews the token.
        auto restarted = makeProvider();
        m_http.respond("POST", QStringLiteral("/v1/token"), 200, refreshAnswer);
        await(restarted->initializeDefaultApp());
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into several macro arguments.
        EXPECT_EQ(restarted->currentUser(), (IdentityUser{"uid-1", "ada@example.com", "Ada", true}));
        EXPECT_EQ(await(restarted->idToken(false)), QStringLiteral("id-2"));
    }
    {
        // A failed connection says nothing about the account, so it must not sign anybody out. The
        // next step relies on this too, as it needs the stored user to still be there.
        auto offline = makeProvider();
        m_http.failTransport("POST", QStringLiteral("/v1/token"));
        await(offline->initializeDefaultApp());
        EXPECT_TRUE(offline->currentUser()) << "without a connection the user stays";
    }
    // Here the server did answer, and it refused the account. That is what separates this case
    // from the offline one: the user and the file both go.
    auto disabled = makeProvider();
    m_http.respond("POST", QStringLiteral("/v1/token"), 400, errorAnswer("USER_DISABLED"));
    await(disabled->initializeDefaultApp());
    EXPECT_FALSE(disabled->currentUser());
    EXPECT_FALSE(QFile::exists(userFile()));
}

// The account found gone at the start-up check or at a renewal during a run: the user is signed out, the
// stored user goes, and the provider tells why.
TEST_F(FirebaseIdentityProviderTest, AnAccountFoundGoneSignsOutAndTellsWhy)
{
    using Cause = SessionLostError::Cause;
    // Pairs the server's message with the cause reported to callers. Two different messages about
    // the refresh token lead to the same cause, because the user has to sign in again either way.
    const std::pair<const char *, Cause> cases[] = {
        {"USER_DISABLED", Cause::AccountDisabled},
        {"USER_NOT_FOUND", Cause::AccountDeleted},
        {"TOKEN_EXPIRED", Cause::SignInExpired},
        {"INVALID_REFRESH_TOKEN", Cause::SignInExpired},
    };
    for (const auto &[server, cause] : cases) {
        SCOPED_TRACE(server);
        {
            // Each round starts with a fresh sign-in, since the round before ended signed out with
            // no stored user.
            auto provider = makeProvider();
            await(provider->initializeDefaultApp());
            signIn(*provider);
        }
        auto restarted = makeProvider();
        m_http.respond("POST", QStringLiteral("/v1/token"), 400, errorAnswer(server));
        await(restarted->initializeDefaultApp());
        EXPECT_FALSE(restarted->currentUser());
        ASSERT_TRUE(restarted->lostSession());
        EXPECT_EQ(restarted->lostSession()->cause(), cause);
        EXPECT_FALSE(QFile::exists(userFile()));

        // The same provider is used again after losing its session, which leads into the second
        // way of finding the account gone: a forced renewal in the middle of a run.
        signIn(*restarted);
        EXPECT_FALSE(restarted->lostSession()) << "a sign-in clears the reason";
        m_http.respond("POST", QStringLiteral("/v1/token"), 400, errorAnswer(server));
        // During a run the loss is thrown to the caller who asked for the token, whereas at
        // start-up initializeDefaultApp returns normally and the cause is read from lostSession.
        try {
            await(restarted->idToken(true));
            ADD_FAILURE() << "no failure";
        } catch (const SessionLostError &error) {
            EXPECT_EQ(error.cause(), cause);
        }
        EXPECT_FALSE(restarted->currentUser());
        ASSERT_TRUE(restarted->lostSession());
        EXPECT_EQ(restarted->lostSession()->cause(), cause);
        await(restarted->signOut());
        EXPECT_FALSE(restarted->lostSession()) << "a sign-out of the user's own has no reason to tell";
    }
}

// A key file that cannot be read is no reason to make a new key or to forget the stored user: start-up
// says why nobody is signed in, and once the key can be read again the user is back.
TEST_F(FirebaseIdentityProviderTest, AnUnreadableKeyFileKeepsTheKeyAndTheStoredUserAndTellsWhy)
{
    const QString keyFile = m_dir.filePath(QStringLiteral("key"));
    {
        auto provider = makeProvider();
        await(provider->initializeDefaultApp());
        signIn(*provider);
    }
    // Both files are copied before access is withdrawn, so that the end of the test can compare
    // them byte for byte.
    const QByteArray key = fileBytes(keyFile);
    const QByteArray remembered = fileBytes(userFile());
    ASSERT_EQ(key.size(), 32);
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0), 0);

    // Permission bits do not stop root, so with mode 0 the key would still be readable in a test
    // run as root. The body reports by number: 1 for start-up, 2 for the sign-in meanwhile, 3 for
    // the user not coming back, 0 when all of it held.
    const int result = runUnprivileged(m_dir.path(), [&] {
        // Builds storage around the given protection object instead of the fixture's own, so the
        // locked and the readable phase each use a fresh one. It is captured by reference and must
        // outlive the provider.
        const auto withKeyFile = [&](LinuxDataProtection &protection) {
            FirebaseIdentityProvider::Storage storage;
            storage.userFilePath = userFile();
            storage.seal = [&protection](QString plain) { return protection.protectText(std::move(plain)); };
            storage.unseal = [&protection](QString sealed) { return protection.unprotectText(std::move(sealed)); };
            return storage;
        };
        LinuxDataProtection locked(keyFile, false);
        FirebaseIdentityProvider provider(m_http, withKeyFile(locked));
        VellumixAuthService auth(&provider);
        await(auth.initialize());
        // The message has to name the key file, not the user file, because the key is what could
        // not be read.
        const QString expected =
            QStringLiteral("Die gespeicherte Anmeldung konnte nicht gelesen werden: Zugriff verweigert („%1“).").arg(keyFile);
        if (auth.hasCurrentUser() || auth.errorMessage() != expected) {
            std::fprintf(stderr, "at start: %s\n", qPrintable(auth.errorMessageText()));
            return 1;
        }
        // A sign-in meanwhile fails for the same reason and replaces nothing on disk.
        m_http.respond("POST", QStringLiteral("/v1/accounts:signInWithPassword"), 200, signInAnswer);
        // The awaited sign-in is the first operand, so it has run before the user and the message
        // are looked at. The server accepts the password, yet nobody may be signed in, and the
        // text now speaks of the file rather than of the stored sign-in.
        if (await(auth.signInWithEmailPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw"))) || provider.currentUser()
            || auth.errorMessage() != QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden: Zugriff verweigert.").arg(keyFile)) {
            std::fprintf(stderr, "sign-in: %s\n", qPrintable(auth.errorMessageText()));
            return 2;
        }
        ::chmod(QFile::encodeName(keyFile).constData(), 0600);
        // With access restored, new protection and provider objects stand for the next program
        // start. They must find the old user with the old key, without another sign-in.
        m_http.respond("POST", QStringLiteral("/v1/token"), 200, refreshAnswer);
        LinuxDataProtection readable(keyFile, false);
        FirebaseIdentityProvider again(m_http, withKeyFile(readable));
        await(again.initializeDefaultApp());
        return again.currentUser() && !again.lostSession() ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fileBytes(keyFile), key) << "no new key";
    EXPECT_EQ(fileBytes(userFile()), remembered) << "the stored user stays";
}

// A stored user that can be read but not opened is kept out, and kept: only a sign-in replaces it.
TEST_F(FirebaseIdentityProviderTest, AStoredUserThatCannotBeOpenedStaysOnDisk)
{
    {
        auto provider = makeProvider();
        await(provider->initializeDefaultApp());
        signIn(*provider);
    }
    // Sealed with the fixture's key and unchanged, so in the second case the content is intact and
    // only the key differs. The first case is JSON cut off after a field name.
    const QByteArray sealedWithOurKey = fileBytes(userFile());
    const std::pair<const char *, QByteArray> cases[] = {
        {"not JSON", QByteArray("{\"uid\":")},
        {"sealed with another key", sealedWithOurKey},
    };
    for (const auto &[what, stored] : cases) {
        SCOPED_TRACE(what);
        QFile file(userFile());
        // Truncating removes the previous content completely, so no case sees leftovers. The file
        // is closed before the provider starts so that the written bytes have reached it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(stored);
        file.close();
        LinuxDataProtection otherKey(m_dir.filePath(QStringLiteral("other-key")), false);
        FirebaseIdentityProvider::Storage storage;
        storage.userFilePath = userFile();
        // Only unseal is set, because this provider never signs in and so has nothing to seal.
        storage.unseal = [&otherKey](QString sealed) { return otherKey.unprotectText(std::move(sealed)); };
        FirebaseIdentityProvider provider(m_http, std::move(storage));
        await(provider.initializeDefaultApp());
        EXPECT_FALSE(provider.currentUser());
        ASSERT_TRUE(provider.lostSession());
        EXPECT_EQ(provider.lostSession()->cause(), SessionLostError::Cause::StoredSignInDamaged);
        // Start-up must neither delete nor rewrite the file, even though it could not use it.
        EXPECT_EQ(fileBytes(userFile()), stored);
    }
}

// A transport whose answer arrives only when the test releases it.
class HeldHttpClient final : public QObject, public HttpClient {
    Q_OBJECT
public:
    HttpResponse answer;
    // Ignores the request and suspends until the signal arrives. A signal emitted while nobody is
    // waiting is lost, so a send must already be under way when the test emits it. The answer is
    // copied, which leaves the member intact for another send.
    QCoro::Task<HttpResponse> send(HttpRequest) override
    {
        co_await qCoro(this, &HeldHttpClient::released);
        co_return HttpResponse(answer);
    }
Q_SIGNALS:
    void released();
};

TEST_F(FirebaseIdentityProviderTest, AStartUpCheckThatTakesLongLetsStartUpGoOnAndSignsOutLater)
{
    {
        auto provider = makeProvider();
        await(provider->initializeDefaultApp());
        signIn(*provider);
    }
    // Declared before the provider that sends through it, so it is destroyed after it.
    HeldHttpClient held;
    held.answer = HttpResponse{400, {{"Content-Type", "application/json"}}, errorAnswer("USER_DISABLED")};
    FirebaseIdentityProvider::Storage storage;
    storage.userFilePath = userFile();
    storage.unseal = [this](QString sealed) { return m_protection.unprotectText(std::move(sealed)); };
    // Limits how long start-up waits for the token check to 50 ms. Without a limit the await below
    // could not finish, because the answer is released only after it.
    storage.startupCheckWaitMs = 50;
    FirebaseIdentityProvider provider(held, std::move(storage));
    await(provider.initializeDefaultApp());
    EXPECT_TRUE(provider.currentUser()) << "start-up went on with the remembered user";

    int signedOutEvents = 0;
    // Counts only events without a user. It is connected after start-up, so the count covers just
    // the late answer.
    QObject::connect(&provider, &IdentityProvider::authStateChanged,
                     [&](const std::optional<IdentityUser> &user) { signedOutEvents += user ? 0 : 1; });
    // Resumes the waiting send with the USER_DISABLED answer. Nobody awaits the provider's check
    // any more, so the event loop is run until the user is gone.
    Q_EMIT held.released();
    EXPECT_TRUE(processEventsUntil([&] { return !provider.currentUser(); }));
    EXPECT_EQ(signedOutEvents, 1);
    EXPECT_FALSE(QFile::exists(userFile()));
}

TEST_F(FirebaseIdentityProviderTest, ServerErrorsBecomeCodes)
{
    // Some messages carry an explanation after a colon, which must not end up in the code:
    // "WEAK_PASSWORD : Password should..." gives weak-password. A message without a code of its
    // own is turned into lower case with dashes, so SOMETHING_NEW gives something-new.
    const std::pair<const char *, const char *> cases[] = {
        {"EMAIL_EXISTS", "email-already-in-use"},
        {"INVALID_EMAIL", "invalid-email"},
        {"WEAK_PASSWORD : Password should be at least 6 characters", "weak-password"},
        {"USER_DISABLED", "user-disabled"},
        {"EMAIL_NOT_FOUND", "user-not-found"},
        {"INVALID_PASSWORD", "wrong-password"},
        {"INVALID_LOGIN_CREDENTIALS", "invalid-credential"},
        {"TOO_MANY_ATTEMPTS_TRY_LATER : Too many unsuccessful login attempts.", "too-many-requests"},
        {"OPERATION_NOT_ALLOWED", "operation-not-allowed"},
        {"PASSWORD_LOGIN_DISABLED", "operation-not-allowed"},
        {"SOMETHING_NEW", "something-new"},
    };
    auto provider = makeProvider();
    await(provider->initializeDefaultApp());
    for (const auto &[server, code] : cases) {
        // Every message is sent through the sign-up call, including those that belong to signing
        // in, since it is the translation that is checked and not which call produces which
        // message.
        m_http.respond("POST", QStringLiteral("/v1/accounts:signUp"), 400, errorAnswer(server));
        try {
            await(provider->createUserWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
            ADD_FAILURE() << "no failure for " << server;
        } catch (const IdentityError &error) {
            EXPECT_EQ(error.code(), QString::fromUtf8(code)) << server;
        }
    }
    // No server answer exists in this case, so the code has to come from the provider itself.
    m_http.failTransport("POST", {});
    try {
        await(provider->createUserWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
        ADD_FAILURE() << "no failure";
    } catch (const IdentityError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("network-request-failed"));
    }
}

TEST_F(FirebaseIdentityProviderTest, FederatedSignInFailsNamingTheProvider)
{
    auto provider = makeProvider();
    await(provider->initializeDefaultApp());
    for (const QString id : {QStringLiteral("google.com"), QStringLiteral("apple.com")}) {
        try {
            await(provider->signInWithProvider(id, {QStringLiteral("email")}));
            ADD_FAILURE() << "no failure";
        } catch (const IdentityError &error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(id));
        }
    }
    // The list covers the whole test, so neither start-up nor the two attempts may have sent
    // anything. Federated sign-in is refused before any request.
    EXPECT_TRUE(m_http.requests().isEmpty());
}

TEST_F(FirebaseIdentityProviderTest, SignOutForgetsTheUser)
{
    auto provider = makeProvider();
    await(provider->initializeDefaultApp());
    signIn(*provider);
    ASSERT_TRUE(QFile::exists(userFile()));
    // Connected after the sign-in, so only the sign-out can add to the count, and it must do so
    // exactly once.
    int signedOutEvents = 0;
    QObject::connect(provider.get(), &IdentityProvider::authStateChanged,
                     [&](const std::optional<IdentityUser> &user) { signedOutEvents += user ? 0 : 1; });
    await(provider->signOut());
    EXPECT_FALSE(provider->currentUser());
    EXPECT_FALSE(QFile::exists(userFile()));
    EXPECT_EQ(signedOutEvents, 1);
}

} // namespace

#include "firebase_identity_provider_test.moc"

namespace {

// The account lookup after a sign-in only adds whether the address is verified: when it fails, the user
// is signed in and remembered all the same, unless it found the account gone.
TEST_F(FirebaseIdentityProviderTest, ASignInStandsWhenOnlyTheLookupAfterItFails)
{
    // The lookup failure is kept as a function because the scenarios differ in kind: a broken
    // connection, a 503 with a body that is not JSON, and a 400 with an error message.
    struct Case {
        const char *what;
        std::function<void(ScriptedHttpClient &)> failLookup;
        bool signedIn;
    };
    const QList<Case> cases{
        {"no connection", [](ScriptedHttpClient &http) { http.failTransport("POST", QStringLiteral("/v1/accounts:lookup")); }, true},
        {"server trouble",
         [](ScriptedHttpClient &http) { http.respond("POST", QStringLiteral("/v1/accounts:lookup"), 503, "<html></html>"); }, true},
        {"account disabled meanwhile",
         [](ScriptedHttpClient &http) {
             http.respond("POST", QStringLiteral("/v1/accounts:lookup"), 400, errorAnswer("USER_DISABLED"));
         },
         false},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.what);
        // A scenario that ends signed in leaves its user behind. Removing the file keeps the next
        // start-up from restoring that user, and the check for a remembered user then speaks only
        // about the current scenario.
        QFile::remove(userFile());
        auto provider = makeProvider();
        await(provider->initializeDefaultApp());
        // The password step succeeds in every scenario, so any difference in the outcome comes
        // from the lookup alone.
        m_http.respond("POST", QStringLiteral("/v1/accounts:signInWithPassword"), 200, signInAnswer);
        scenario.failLookup(m_http);
        bool failed = false;
        std::optional<IdentityUser> user;
        try {
            user = await(provider->signInWithEmailAndPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw"))).user;
        } catch (const IdentityError &) {
            failed = true;
        }
        // A failed lookup by itself must not surface as an error; the call throws only where the
        // user ends up signed out.
        EXPECT_EQ(failed, !scenario.signedIn);
        EXPECT_EQ(provider->currentUser().has_value(), scenario.signedIn);
        EXPECT_EQ(QFile::exists(userFile()), scenario.signedIn) << "remembered exactly when signed in";
        if (scenario.signedIn) {
            ASSERT_TRUE(user.has_value());
            EXPECT_EQ(user->uid, QStringLiteral("uid-1"));
            // The sign-in answer has no verified flag, and without the lookup nothing else
            // supplies one, so the user must not be taken as verified.
            EXPECT_FALSE(user->emailVerified) << "unknown stays unverified";
        }
    }
}

} // namespace
