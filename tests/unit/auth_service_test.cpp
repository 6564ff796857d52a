/*
 * Exercises the sign-in service against a fake identity provider, a scripted HTTP client and a
 * counting Google client, with a real cloud service and preferences store between them. A sign-in
 * passes through input checks, then the provider, then the exchange for a cloud session whose
 * token is stored. The tests follow the outcome through return values, the info and error
 * messages, the provider's call log and the stored token. Answers must be scripted before the
 * operation that consumes them. The last tests check the translation of failures into messages and
 * the account label without the shared fixture.
 */
#include "identity/identity_error.h"
#include "platform/linux/linux_data_protection.h"
#include "platform/preferences_store.h"
#include "services/vellumix_auth_exception.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_cloud_exception.h"
#include "support/async.h"
#include "support/fake_identity_provider.h"
#include "support/scripted_http_client.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The exchange of the provider's sign-in for a cloud session goes to this path; each sign-in
// expected to reach the cloud needs one answer scripted for it.
const QString sessionPath = QStringLiteral("/api/auth/firebase-session");
const QByteArray sessionOk = R"({"ok":true,"token":"tok","userId":"u1","account":{"uid":"uid-1"}})";
const QString wrongCredentials = QStringLiteral("E-Mail oder Passwort ist falsch.");

class RecordingGoogleClient final : public GoogleSignInClient {
public:
    int initialized = 0;
    int disconnected = 0;
    bool fail = false;
    QCoro::Task<> initialize() override
    {
        // Counted before the possible throw, so failed attempts are included. As this is a
        // coroutine, the exception reaches the caller when it awaits the task.
        ++initialized;
        if (fail)
            throw std::runtime_error("GoogleSignInException: boom");
        co_return;
    }
    QCoro::Task<> disconnect() override
    {
        ++disconnected;
        co_return;
    }
};

class AuthServiceTest : public ::testing::Test {
protected:
    AuthServiceTest()
        : m_protection(m_dir.filePath(QStringLiteral("key")), false),
          m_preferences(m_dir.filePath(QStringLiteral("preferences.json"))),
          m_cloud(m_http, m_identity, m_preferences, QStringLiteral("https://cloud.test"), &m_protection),
          m_auth(&m_identity, &m_cloud, &m_google)
    {
        // The signal carries no detail here, so tests compare the counter before and after an
        // operation.
        QObject::connect(&m_auth, &VellumixAuthService::changed, [this] { ++m_notifications; });
        // A successful sign-in leaves the user signed in at the provider.
        m_identity.onSignIn = [this](const QString &email, const QString &) {
            // The same user is set as the provider's current one and returned in the credential,
            // so both sources agree whichever the service reads.
            m_identity.user = IdentityUser{"uid-1", email, QString(), true};
            return IdentityCredential{m_identity.user};
        };
        // A newly created user starts with an unverified address, unlike one who signs in; this is
        // what leads the service to request the verification mail.
        m_identity.onCreateUser = [this](const QString &email, const QString &) {
            m_identity.user = IdentityUser{"uid-1", email, QString(), false};
            return IdentityCredential{m_identity.user};
        };
    }

    // Opens the store first, since a test may ask before anything else has done so. The callers
    // check only whether a token exists, not its text.
    std::optional<QString> storedToken()
    {
        await(m_preferences.open());
        return m_preferences.readText(VellumixCloudApiService::sessionTokenKey);
    }

    // The order of these members matters: they are constructed from top to bottom and destroyed in
    // reverse. The directory comes before the files in it, and the clients and the store come
    // before the two services that hold references or pointers to them.
    QTemporaryDir m_dir;
    ScriptedHttpClient m_http;
    FakeIdentityProvider m_identity;
    RecordingGoogleClient m_google;
    LinuxDataProtection m_protection;
    PreferencesStore m_preferences;
    VellumixCloudApiService m_cloud;
    VellumixAuthService m_auth;
    int m_notifications = 0;
};

TEST_F(AuthServiceTest, SignInNormalisesInputStoresTheUserAndTheCloudSession)
{
    await(m_auth.initialize());
    m_http.respond("POST", sessionPath, 200, sessionOk);
    const int before = m_notifications;
    EXPECT_TRUE(await(m_auth.signInWithEmailPassword(QStringLiteral("  Ada@Example.COM "), QStringLiteral("  pw  "))));
    EXPECT_TRUE(m_identity.calls.contains(QStringLiteral("signIn:ada@example.com:pw")));
    EXPECT_EQ(m_auth.infoMessage(), QStringLiteral("Du bist eingeloggt."));
    EXPECT_FALSE(m_auth.errorMessage());
    EXPECT_FALSE(m_auth.isBusy());
    EXPECT_EQ(m_auth.accountLabel(), QStringLiteral("ada@example.com"));
    EXPECT_TRUE(storedToken());
    EXPECT_GE(m_notifications - before, 2) << "busy and done";
}

// Input is refused before anything is sent, in the order e-mail, empty password, short password.
TEST_F(AuthServiceTest, ValidationOrder)
{
    struct Case {
        bool registration;
        const char *email;
        const char *password;
        const char *message; // nullptr: proceeds to the provider
    };
    // The first row breaks two rules and gets the e-mail message, which proves the order. "
    // 1234567 " has nine characters but seven after trimming, so it is too short, while exactly
    // eight pass. The minimum length applies to registration only: a sign-in with the password "1"
    // goes on to the provider.
    const Case cases[] = {
        {false, "ada@example", "", "Bitte gib eine gültige E-Mail-Adresse ein."},
        {false, "ada @example.com", "secret", "Bitte gib eine gültige E-Mail-Adresse ein."},
        {false, "ada@@example.com", "secret", "Bitte gib eine gültige E-Mail-Adresse ein."},
        {false, "ada@example.com", "   ", "Bitte gib dein Passwort ein."},
        {true, "ada@example.com", "", "Bitte gib dein Passwort ein."},
        {true, "ada@example.com", " 1234567 ", "Dein Passwort muss mindestens 8 Zeichen lang sein."},
        {true, "ada@example.com", "12345678", nullptr},
        {false, "ada@example.com", "1", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.email) + " / " + c.password);
        // The fixture is shared by all rows, so the log is emptied to let each row count its own
        // provider calls.
        m_identity.calls.clear();
        // Both provider operations fail, so the rows that pass validation end in false too and
        // never reach the cloud. What tells them apart is the message and the call log.
        m_identity.onSignIn = m_identity.onCreateUser = [](const QString &, const QString &) -> IdentityCredential {
            throw IdentityError(QStringLiteral("wrong-password"), QStringLiteral("x"));
        };
        const bool ok = c.registration
            ? await(m_auth.registerWithEmailPassword(QString(), QString::fromUtf8(c.email), QString::fromUtf8(c.password)))
            : await(m_auth.signInWithEmailPassword(QString::fromUtf8(c.email), QString::fromUtf8(c.password)));
        EXPECT_FALSE(ok);
        if (c.message) {
            EXPECT_EQ(m_auth.errorMessage(), QString::fromUtf8(c.message));
            EXPECT_TRUE(m_identity.calls.isEmpty());
        } else {
            EXPECT_EQ(m_auth.errorMessage(), wrongCredentials);
            // Exactly one call: the input was accepted and the provider was asked once, without a
            // retry.
            EXPECT_EQ(m_identity.calls.size(), 1);
        }
        EXPECT_FALSE(m_auth.infoMessage());
    }
}

TEST_F(AuthServiceTest, ASecondOperationWhileBusyIsRefusedWithoutAnyChange)
{
    await(m_auth.initialize());
    ScriptedHttpClient::Step slow;
    slow.response = HttpResponse{200, {{"Content-Type", "application/json"}}, sessionOk};
    // Both start with values the expectations below reject, so the test also fails if the callback
    // never runs.
    bool secondResult = true;
    std::optional<QString> errorDuring;
    int notificationsDuring = -1;
    // Runs while the first sign-in is sending its session request, after the provider has accepted
    // it, so the service is still busy. The second call made from here has to come back at once,
    // because the first cannot go on until this callback returns.
    slow.onSend = [&](const HttpRequest &) {
        const int before = m_notifications;
        errorDuring = m_auth.errorMessage();
        secondResult = await(m_auth.signInWithEmailPassword(QStringLiteral("b@c.de"), QStringLiteral("x")));
        notificationsDuring = m_notifications - before;
    };
    m_http.respond(slow);
    EXPECT_TRUE(await(m_auth.signInWithEmailPassword(QStringLiteral("a@b.de"), QStringLiteral("x"))));
    EXPECT_FALSE(secondResult);
    // A refused call must not notify, or listeners would see a change that belongs to no
    // operation.
    EXPECT_EQ(notificationsDuring, 0);
    EXPECT_EQ(m_identity.calls.filter(QStringLiteral("signIn:")).size(), 1);
}

TEST_F(AuthServiceTest, RegistrationWithNameSendsTheVerificationMail)
{
    await(m_auth.initialize());
    // Registration needs two answers, one for the session exchange and one for the verification
    // mail.
    m_http.respond("POST", sessionPath, 200, sessionOk);
    m_http.respond("POST", QStringLiteral("/api/auth/email/verification"), 200, R"({"ok":true})");
    EXPECT_TRUE(await(m_auth.registerWithEmailPassword(QStringLiteral(" Ada "), QStringLiteral("ada@example.com"),
                                                        QStringLiteral("12345678"))));
    EXPECT_TRUE(m_identity.calls.contains(QStringLiteral("updateDisplayName:Ada")));
    EXPECT_TRUE(m_identity.calls.contains(QStringLiteral("reloadUser")));
    // The user was created without a name, so this label shows that the changed name has reached
    // the service's own copy of the user.
    EXPECT_EQ(m_auth.accountLabel(), QStringLiteral("Ada"));
    EXPECT_EQ(m_auth.infoMessage(),
              QStringLiteral("Dein Vellumix Konto wurde erstellt. Wir haben dir eine Bestätigungs-E-Mail gesendet."));
}

TEST_F(AuthServiceTest, RegistrationWithoutAMailSent)
{
    // The e-mail is the one the provider reports for the new account, not the one typed in; the
    // typed address stays valid in all rows.
    struct Case {
        const char *name;
        bool verified;
        QString email;
        int verificationStatus; // 0: not asked
    };
    // A verified address needs no mail, and an address of two spaces counts as none. In the last
    // row the mail is requested and refused with 500, yet the registration itself still succeeds.
    const Case cases[] = {
        {"already verified", true, QStringLiteral("ada@example.com"), 0},
        {"no e-mail", false, QStringLiteral("  "), 0},
        {"mail refused", false, QStringLiteral("ada@example.com"), 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_identity.onCreateUser = [&](const QString &, const QString &) {
            m_identity.user = IdentityUser{"uid-1", c.email, QString(), c.verified};
            return IdentityCredential{m_identity.user};
        };
        m_identity.calls.clear();
        m_http.respond("POST", sessionPath, 200, sessionOk);
        if (c.verificationStatus)
            m_http.respond("POST", QStringLiteral("/api/auth/email/verification"), c.verificationStatus, "");
        EXPECT_TRUE(await(m_auth.registerWithEmailPassword(QString(), QStringLiteral("ada@example.com"), QStringLiteral("12345678"))));
        // The shorter message leaves out the sentence about the mail, so the user is not told of
        // one that was not sent.
        EXPECT_EQ(m_auth.infoMessage(), QStringLiteral("Dein Vellumix Konto wurde erstellt."));
        EXPECT_FALSE(m_identity.calls.contains(QStringLiteral("reloadUser"))) << "an empty name skips update and reload";
        // No scripted answer is left over, which in the last row proves that the mail was really
        // requested.
        EXPECT_EQ(m_http.pending(), 0);
    }
}

TEST_F(AuthServiceTest, AFailedSessionExchangeLeavesTheUserSignedInWithBothMessages)
{
    await(m_auth.initialize());
    m_http.respond("POST", sessionPath, 503, R"({"message":"Wartung"})");
    // The provider's sign-in alone decides the result. The failed exchange appears only as an
    // error beside the success message, with the text taken from the answer's body.
    EXPECT_TRUE(await(m_auth.signInWithEmailPassword(QStringLiteral("a@b.de"), QStringLiteral("x"))));
    EXPECT_TRUE(m_auth.hasCurrentUser());
    EXPECT_EQ(m_auth.infoMessage(), QStringLiteral("Du bist eingeloggt."));
    EXPECT_EQ(m_auth.errorMessage(), QStringLiteral("Wartung"));
}

TEST_F(AuthServiceTest, PasswordResetGoesThroughTheCloud)
{
    // Runs without initialize(): the reset is a plain request to the cloud and needs no signed-in
    // user.
    m_http.respond("POST", QStringLiteral("/api/auth/email/password-reset"), 200, R"({"ok":true})");
    EXPECT_TRUE(await(m_auth.sendPasswordResetForEmail(QStringLiteral(" Ada@Example.com"))));
    EXPECT_EQ(m_http.requests().back().body, R"({"email":"ada@example.com"})");
    // Worded conditionally, so the answer does not tell whether the address has an account.
    EXPECT_EQ(m_auth.infoMessage(),
              QStringLiteral("Wenn die Adresse bei Vellumix registriert ist, wurde eine Passwort-E-Mail versendet."));
    m_http.respond("POST", QStringLiteral("/api/auth/email/password-reset"), 500, "");
    EXPECT_FALSE(await(m_auth.sendPasswordResetForEmail(QStringLiteral("ada@example.com"))));
    // The body is empty, so there is no server text to show and the status code is put into the
    // message instead.
    EXPECT_EQ(m_auth.errorMessage(), QStringLiteral("Passwort-E-Mail konnte nicht versendet werden (500)."));
    EXPECT_FALSE(m_auth.infoMessage());
}

TEST_F(AuthServiceTest, FederatedSignIns)
{
    await(m_auth.initialize());
    // This code is not among those with a message of their own, so the text decides. It names the
    // provider, which is how the same failure gives a Google message in one call and an Apple
    // message in the other.
    m_identity.onSignInWithProvider = [](const QString &provider, const QStringList &) -> IdentityCredential {
        throw IdentityError(QStringLiteral("operation-not-supported-in-this-environment"),
                            QStringLiteral("Signing in with the provider %1 is not supported.").arg(provider));
    };
    EXPECT_FALSE(await(m_auth.signInWithGoogle()));
    EXPECT_TRUE(m_identity.calls.contains(QStringLiteral("signInWithProvider:google.com:email")));
    EXPECT_TRUE(m_auth.errorMessage()->startsWith(QStringLiteral("Google Anmeldung ist noch nicht vollständig eingerichtet.")));
    EXPECT_FALSE(await(m_auth.signInWithApple()));
    EXPECT_TRUE(m_identity.calls.contains(QStringLiteral("signInWithProvider:apple.com:email,name")));
    EXPECT_TRUE(m_auth.errorMessage()->startsWith(QStringLiteral("Apple Anmeldung ist in Firebase")));

    // A credential without a user is no sign-in, even though the provider reported no error.
    m_identity.onSignInWithProvider = [](const QString &, const QStringList &) { return IdentityCredential{}; };
    EXPECT_FALSE(await(m_auth.signInWithApple()));
    EXPECT_EQ(m_auth.errorMessage(), QStringLiteral("Apple Anmeldung wurde nicht abgeschlossen."));
}

TEST_F(AuthServiceTest, ProviderThatCannotStart)
{
    m_identity.apps = false;
    m_identity.onInitializeDefaultApp = [] {
        throw IdentityError(QString(), QStringLiteral("FirebaseOptions could not be found"));
    };
    await(m_auth.initialize());
    // Initialized means only that the start-up attempt has finished; whether the provider can be
    // used is a separate question, answered by isFirebaseReady().
    EXPECT_TRUE(m_auth.isInitialized());
    EXPECT_FALSE(m_auth.isFirebaseReady());
    const QString configuration = QStringLiteral(
        "Firebase ist für die Desktop-App noch nicht konfiguriert. Kopiere die passende GoogleService-Info.plist nach "
        "macos/Runner und prüfe Google/Apple in Firebase.");
    EXPECT_EQ(m_auth.errorMessage(), configuration);

    // Each user operation tries again; the Google fallback names the configuration file itself.
    m_identity.onInitializeDefaultApp = nullptr;
    // The handler no longer throws, but apps is still false, so the provider stays unavailable and
    // both sign-ins report that instead of going on.
    EXPECT_FALSE(await(m_auth.signInWithGoogle()));
    EXPECT_EQ(m_auth.errorMessage(), configuration);
    EXPECT_FALSE(await(m_auth.signInWithApple()));
    EXPECT_EQ(m_auth.errorMessage(), QStringLiteral("Firebase ist noch nicht bereit. Prüfe die Apple-Login-Konfiguration für Desktop."));
    // One attempt from initialize() and one from each of the two sign-ins.
    EXPECT_EQ(m_identity.calls.count(QStringLiteral("initializeDefaultApp")), 3);

    // Sign-out skips the provider but still clears the user and the stored session.
    await(m_preferences.open());
    // Planted directly because no sign-in can succeed here, so that there is a session for the
    // sign-out to remove.
    await(m_preferences.writeText(VellumixCloudApiService::sessionTokenKey, QStringLiteral("t")));
    await(m_auth.signOut());
    EXPECT_FALSE(m_identity.calls.contains(QStringLiteral("signOut")));
    EXPECT_FALSE(storedToken());
    EXPECT_EQ(m_auth.infoMessage(), QStringLiteral("Du wurdest abgemeldet."));
}

TEST_F(AuthServiceTest, StartUpRestoresTheUserRenewsSilentlyAndFollowsStateChanges)
{
    m_identity.user = IdentityUser{"uid-1", "ada@example.com", "", true};
    // The renewal of the session at start-up will fail with this answer; the restored user has to
    // survive that.
    m_http.respond("POST", sessionPath, 500, "");
    await(m_auth.initialize());
    EXPECT_TRUE(m_auth.hasCurrentUser());
    EXPECT_FALSE(m_auth.errorMessage()) << "the start-up renewal is silent";
    // A forced request asks for a new token instead of accepting one the provider still has at
    // hand.
    EXPECT_TRUE(m_identity.calls.contains(QStringLiteral("idToken:forced")));

    // The absence of a user is checked straight after this call, without running events in
    // between.
    m_identity.emitState(std::nullopt);
    EXPECT_FALSE(m_auth.hasCurrentUser());
    m_http.respond("POST", sessionPath, 200, sessionOk);
    // A user who appears through a state change gets a session exchange too, although no sign-in
    // method was called; the wait ends when its answer has been used.
    m_identity.emitState(IdentityUser{"uid-1", "ada@example.com", "", true});
    EXPECT_TRUE(processEventsUntil([&] { return m_http.pending() == 0; }));
    EXPECT_TRUE(m_auth.hasCurrentUser());
}

// The provider ends a session itself when the account is gone: the service then says why nobody is signed
// in, at start-up, when the start-up renewal finds it, and when the provider tells it during a run.
TEST_F(AuthServiceTest, ALostSessionIsToldWhereverTheProviderEndsIt)
{
    using Cause = SessionLostError::Cause;
    const IdentityUser ada{"uid-1", "ada@example.com", "", true};
    // Has a service of its own with the provider alone, without cloud or Google client. The reason
    // is set before initialize(), so it is already there when the service looks for a user.
    FakeIdentityProvider disabled;
    disabled.lost = SessionLostError(Cause::AccountDisabled, nullptr);
    VellumixAuthService started(&disabled);
    await(started.initialize());
    EXPECT_FALSE(started.hasCurrentUser());
    EXPECT_EQ(started.errorMessage(), QStringLiteral("Dein Konto wurde deaktiviert. Bitte wende dich an den Support."));

    // The renewal at start-up finds the account deleted: the user the start began with is not kept.
    m_identity.user = ada;
    // Plays a provider that finds the account gone while renewing: it drops the user, records the
    // reason and throws it. Unlike an ordinary failure of the start-up renewal, this one must not
    // stay silent.
    m_identity.onIdToken = [this](bool) -> QString {
        m_identity.user.reset();
        m_identity.lost = SessionLostError(Cause::AccountDeleted, nullptr);
        throw *m_identity.lost;
    };
    await(m_auth.initialize());
    EXPECT_FALSE(m_auth.hasCurrentUser());
    EXPECT_EQ(m_auth.errorMessage(), QStringLiteral("Dein Konto existiert nicht mehr."));
    EXPECT_EQ(m_auth.accountLabel(), QStringLiteral("Nicht angemeldet"));

    // During a run; a sign-out of the user's own says nothing of the kind.
    m_identity.onIdToken = nullptr;
    // The answer and the cleared reason must both be in place before the user is emitted, because
    // the state change starts a new exchange and the earlier loss no longer applies.
    m_http.respond("POST", sessionPath, 200, sessionOk);
    m_identity.lost.reset();
    m_identity.emitState(ada);
    // The renewed session is stored before the old message goes.
    EXPECT_TRUE(processEventsUntil([&] { return m_http.pending() == 0 && !m_auth.errorMessage(); }));
    EXPECT_FALSE(m_auth.errorMessage());
    // Set before the empty state is emitted: the reason is what separates a lost session from an
    // ordinary sign-out.
    m_identity.lost = SessionLostError(Cause::SignInExpired, nullptr);
    m_identity.emitState(std::nullopt);
    EXPECT_TRUE(processEventsUntil([&] { return !m_auth.hasCurrentUser(); }));
    EXPECT_EQ(m_auth.errorMessage(), QStringLiteral("Deine Anmeldung ist abgelaufen. Bitte melde dich erneut an."));
    // Cleared first, so the sign-out that follows carries no reason and ends with the plain
    // farewell message.
    m_identity.lost.reset();
    await(m_auth.signOut());
    EXPECT_FALSE(m_auth.errorMessage());
    EXPECT_EQ(m_auth.infoMessage(), QStringLiteral("Du wurdest abgemeldet."));
}

TEST_F(AuthServiceTest, SignOutDisconnectsGoogleAndClearsTheSession)
{
    m_identity.user = IdentityUser{"uid-1", "ada@example.com", "", true};
    m_http.respond("POST", sessionPath, 200, sessionOk);
    await(m_auth.initialize());
    // The Google client cannot be initialised during the first sign-out. That failure must neither
    // keep the user or the token nor show up as an error.
    m_google.fail = true;
    await(m_auth.signOut());
    EXPECT_TRUE(m_identity.calls.contains(QStringLiteral("signOut")));
    EXPECT_FALSE(m_auth.hasCurrentUser());
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(m_auth.isGoogleSignInInitialized()) << "a failed initialisation leaves the flag clear";
    EXPECT_EQ(m_auth.infoMessage(), QStringLiteral("Du wurdest abgemeldet."));
    EXPECT_FALSE(m_auth.errorMessage());
    EXPECT_EQ(m_auth.accountLabel(), QStringLiteral("Nicht angemeldet"));

    m_google.fail = false;
    await(m_auth.signOut());
    // The second sign-out tries the initialisation again, as the flag was left clear. One
    // disconnect in total means that the failed attempt never got as far as disconnecting.
    EXPECT_TRUE(m_auth.isGoogleSignInInitialized());
    EXPECT_EQ(m_google.disconnected, 1);
}

TEST(FriendlyAuthError, IdentityProviderCodes)
{
    // An unknown user, a wrong password and an invalid credential share one message, so it does
    // not reveal which of them applied.
    const std::pair<const char *, const char *> cases[] = {
        {"email-already-in-use", "Diese E-Mail-Adresse ist bereits registriert. Bitte einloggen oder Passwort zurücksetzen."},
        {"invalid-email", "Diese E-Mail-Adresse ist ungültig."},
        {"weak-password", "Das Passwort ist zu schwach. Bitte nutze mindestens 8 Zeichen."},
        {"user-disabled", "Dieses Konto wurde deaktiviert."},
        {"user-not-found", "E-Mail oder Passwort ist falsch."},
        {"wrong-password", "E-Mail oder Passwort ist falsch."},
        {"invalid-credential", "E-Mail oder Passwort ist falsch."},
        {"too-many-requests", "Zu viele Versuche. Bitte später erneut probieren."},
        {"network-request-failed", "Keine Verbindung zur Anmeldung. Bitte Internetverbindung prüfen."},
        {"operation-not-allowed", "Diese Anmeldemethode ist in Firebase noch nicht aktiviert."},
    };
    // The exception text contains the word "provider", which the text rules alone would turn into
    // a message about a sign-in method, so a match here proves that the code was looked at first.
    for (const auto &[code, message] : cases) {
        // The code decides, whatever the text says.
        const auto failure = std::make_exception_ptr(IdentityError(QString::fromUtf8(code), QStringLiteral("provider canceled")));
        EXPECT_EQ(VellumixAuthService::friendlyAuthError(failure), QString::fromUtf8(message)) << code;
    }
}

TEST(FriendlyAuthError, TextRulesAndPrefixes)
{
    // Several texts match more than one rule and so fix their order: missing configuration beats
    // network, cancellation beats provider, and google.com beats the general provider rule that
    // leads to Apple. "Network down" with a capital letter passes unchanged. Known exception names
    // are stripped from the front, but a prefix in square brackets is kept.
    const std::pair<QString, const char *> cases[] = {
        {QStringLiteral("No FirebaseOptions"), "Firebase ist für die Desktop-App noch nicht konfiguriert."},
        {QStringLiteral("App has not been configured network"), "Firebase ist für die Desktop-App noch nicht konfiguriert."},
        {QStringLiteral("sign-in cancelled by provider"), "Die Anmeldung wurde abgebrochen."},
        {QStringLiteral("GoogleSignInException: x"), "Google Anmeldung ist noch nicht vollständig eingerichtet."},
        {QStringLiteral("google_sign_in failed"), "Google Anmeldung ist noch nicht vollständig eingerichtet."},
        {QStringLiteral("bad provider google.com"), "Google Anmeldung ist noch nicht vollständig eingerichtet."},
        {QStringLiteral("unknown provider"), "Apple Anmeldung ist in Firebase noch nicht vollständig eingerichtet"},
        {QStringLiteral("apple.com"), "Apple Anmeldung ist in Firebase noch nicht vollständig eingerichtet"},
        {QStringLiteral("a network error"), "Keine Verbindung zur Anmeldung."},
        {QStringLiteral("Network down"), "Network down"},
        {QStringLiteral("Exception: Etwas ging schief"), "Etwas ging schief"},
        {QStringLiteral("VellumixAuthException: Bitte melde dich an."), "Bitte melde dich an."},
        {QStringLiteral("VellumixCloudException: Cloud-Anfrage fehlgeschlagen (500)."), "Cloud-Anfrage fehlgeschlagen (500)."},
        {QStringLiteral("[firebase_auth/internal-error] Boom"), "[firebase_auth/internal-error] Boom"},
    };
    // No exception is passed, so only the text can decide. The comparison is by beginning because
    // some of the messages go on with further advice.
    for (const auto &[text, expected] : cases)
        EXPECT_TRUE(VellumixAuthService::friendlyAuthError(std::nullopt, text).startsWith(QString::fromUtf8(expected)))
            << text.toStdString() << " -> " << VellumixAuthService::friendlyAuthError(std::nullopt, text).toStdString();

    // The service's own exception types already carry a text meant for the user, and it is passed
    // on as it stands.
    EXPECT_EQ(VellumixAuthService::friendlyAuthError(std::make_exception_ptr(VellumixCloudException(QStringLiteral("Gesperrt")))),
              QStringLiteral("Gesperrt"));
    EXPECT_EQ(VellumixAuthService::friendlyAuthError(std::make_exception_ptr(VellumixAuthException(QStringLiteral("Nein")))),
              QStringLiteral("Nein"));
}

TEST(AccountLabel, FallsBackFromNameToEMail)
{
    FakeIdentityProvider identity;
    VellumixAuthService auth(&identity);
    EXPECT_EQ(auth.accountLabel(), QStringLiteral("Nicht angemeldet"));
    // Name and address are both trimmed, so a name of two spaces counts as missing and the address
    // takes its place. With neither, a general label still shows that someone is signed in.
    const std::tuple<QString, QString, QString> cases[] = {
        {QStringLiteral(" Ada "), QStringLiteral("a@b.c"), QStringLiteral("Ada")},
        {QStringLiteral("  "), QStringLiteral(" a@b.c "), QStringLiteral("a@b.c")},
        {QString(), QString(), QStringLiteral("Registriertes Vellumix Konto")},
    };
    for (const auto &[name, email, label] : cases) {
        // The user is set on the fake and also emitted below, so later rounds reach the service
        // even if a repeated initialize() does not read the user again.
        identity.user = IdentityUser{"u", email, name, true};
        await(auth.initialize());
        identity.emitState(identity.user);
        // Waits for this round's user to arrive; otherwise the label could still be that of the
        // previous row.
        EXPECT_TRUE(processEventsUntil([&] { return auth.currentUser() == identity.user; }));
        EXPECT_EQ(auth.accountLabel(), label);
    }
}

} // namespace
