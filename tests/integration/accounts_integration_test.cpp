/*
 * Runs the client's account services in this process against the dev stack and checks what they
 * show, what they send and what they leave on disk. A test starts a client on the fixture's
 * temporary folder, and starting a second one on the same folder plays the part of a program
 * restart. The stack records each request to the service, so the tests count session exchanges and
 * compare tokens from that record. It is cleared wherever the count must not include earlier
 * steps, and background exchanges have to settle before that.
 */
#include "platform/preferences_store.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_desktop_sync_service.h"
#include "support/account_installation.h"
#include "support/async.h"
#include "support/devstack.h"
#include "support/devstack_test.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace {

using AppInstance = AccountInstallation;

const QString password = QStringLiteral("geheim123");

class AccountsIntegrationTest : public DevstackTest {
protected:
    // A skip raised in the base SetUp returns only from that function, so it is asked for here
    // before the stack is used. The identity environment is set before a test can build its first
    // client.
    void SetUp() override
    {
        DevstackTest::SetUp();
        if (IsSkipped())
            return;
        m_stack->exportIdentityEnvironment();
        m_email = Devstack::uniqueEmail(QStringLiteral("ada"));
    }

    // Builds a client on the fixture's folder and waits for its initialisation. Because the folder
    // outlives the client, a second call finds the stored session and user of the first, as a
    // restart would.
    std::unique_ptr<AppInstance> start()
    {
        auto app = std::make_unique<AppInstance>(m_folder.path(), m_stack->serviceBaseUrl());
        await(app->auth.initialize());
        return app;
    }

    // Signs up through the app and waits until the follower's own session exchange is done too.
    void registerAndSettle(AppInstance &app)
    {
        // ASSERT in a helper leaves only the helper: after a failed registration the calling test
        // still goes on.
        ASSERT_TRUE(await(app.auth.registerWithEmailPassword(QStringLiteral("Ada"), m_email, password)))
            << app.auth.errorMessageText().toStdString();
        // Two exchanges are expected: one belongs to the registration itself, the other to the
        // follower.
        settleExchanges(2);
    }

    // Waits up to 10 s until the stack has recorded at least this many session exchanges, counted
    // from the last clearRequests(). A request can be on record before the client has handled its
    // answer, so pending events are processed once more afterwards.
    void settleExchanges(size_t count)
    {
        EXPECT_TRUE(processEventsUntil(
            [&] { return m_stack->requests(QStringLiteral("/api/auth/firebase-session")).size() >= count; }, 10000));
        QCoreApplication::processEvents();
    }

    // Every byte of every file under the application-data folder.
    QByteArray allFiles() const
    {
        // Hidden files are included, so a token in a dot file would be found too. A file that
        // cannot be opened adds nothing.
        QByteArray bytes;
        QDirIterator it(m_folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes;
    }

    QTemporaryDir m_folder;
    QString m_email;
};

TEST_F(AccountsIntegrationTest, RegistrationRequestsAVerificationMail)
{
    auto app = start();
    ASSERT_TRUE(app->auth.isFirebaseReady()) << app->auth.errorMessageText().toStdString();
    registerAndSettle(*app);
    EXPECT_EQ(app->auth.infoMessage(),
              QStringLiteral("Dein Vellumix Konto wurde erstellt. Wir haben dir eine Bestätigungs-E-Mail gesendet."));
    EXPECT_EQ(app->auth.accountLabel(), QStringLiteral("Ada"));

    // One mail exactly: a second verification mail for the same registration would fail here.
    const auto mails = m_stack->outbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails.front().at("kind").as_string(), "email-verification");
    EXPECT_EQ(mails.front().at("to").as_string(), m_email.toStdString());
}

TEST_F(AccountsIntegrationTest, AWrongPasswordIsReportedInGerman)
{
    auto app = start();
    registerAndSettle(*app);
    // Signed out first, so that the last check shows the refused sign-in left no user behind, not
    // even the one from the registration.
    await(app->auth.signOut());
    EXPECT_FALSE(await(app->auth.signInWithEmailPassword(m_email, QStringLiteral("falsch-falsch"))));
    EXPECT_EQ(app->auth.errorMessage(), QStringLiteral("E-Mail oder Passwort ist falsch."));
    EXPECT_FALSE(app->auth.hasCurrentUser());
}

TEST_F(AccountsIntegrationTest, SignInStoresASessionThatARestartRenewsSilentlyAndNoSecretIsOnDiskInTheClear)
{
    QString firstToken;
    {
        auto app = start();
        registerAndSettle(*app);
        await(app->auth.signOut());
        // Without this the two exchanges of the registration would already satisfy the
        // settleExchanges(2) below, and the session could be read too early.
        m_stack->clearRequests();
        // The address is typed in capitals with a blank on either side; the stored session must
        // still carry it in its plain form, as compared below.
        ASSERT_TRUE(await(app->auth.signInWithEmailPassword(QStringLiteral(" %1 ").arg(m_email.toUpper()), password)));
        EXPECT_EQ(app->auth.infoMessage(), QStringLiteral("Du bist eingeloggt."));
        EXPECT_FALSE(app->auth.errorMessage());
        settleExchanges(2);
        const auto session = await(app->cloud.storedSession());
        ASSERT_TRUE(session);
        firstToken = session->token;
        EXPECT_EQ(session->email, m_email);
        EXPECT_EQ(session->firebaseUid, app->auth.currentUser()->uid);
        // Awaited before the folder is searched: not finding a token there means something only
        // once the preferences have been written.
        await(app->preferences.writeText(QStringLiteral("flush"), QStringLiteral("1")));

        // The session token and the refresh token are only ever on disk in protected form.
        QFile userFile(QDir(m_folder.path()).filePath(QStringLiteral("identity_user.json")));
        ASSERT_TRUE(userFile.open(QIODevice::ReadOnly));
        const auto remembered = boost::json::parse(userFile.readAll().toStdString()).as_object();
        const QString sealedRefresh = QString::fromStdString(std::string(remembered.at("refreshToken").as_string()));
        // Taking the protection off proves that the file holds a usable token, and gives the clear
        // text to search for. It must not be empty, because an empty byte string is contained in
        // every other.
        const auto refreshToken = await(app->protection.unprotectText(sealedRefresh));
        ASSERT_TRUE(refreshToken && !refreshToken->isEmpty());
        const QByteArray disk = allFiles();
        EXPECT_FALSE(disk.contains(firstToken.toUtf8()));
        EXPECT_FALSE(disk.contains(refreshToken->toUtf8()));
    }

    // The first client is destroyed by now, so the restarted one can know the account only from
    // the folder. With the record cleared, the single exchange expected below is the restart's
    // own.
    m_stack->clearRequests();
    auto restarted = start();
    ASSERT_TRUE(restarted->auth.hasCurrentUser());
    EXPECT_EQ(restarted->auth.currentUser()->email, m_email);
    EXPECT_FALSE(restarted->auth.errorMessage());
    const auto exchanges = m_stack->requests(QStringLiteral("/api/auth/firebase-session"));
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges.front().at("status").as_int64(), 200);
    EXPECT_EQ(exchanges.front().at("headers").at("content-type").as_string(), "application/json");
    // The old session travels in the body as previousSessionToken, not as an authorization header.
    EXPECT_FALSE(exchanges.front().at("headers").as_object().contains("authorization"));
    const auto body = boost::json::parse(exchanges.front().at("body").as_string()).as_object();
    EXPECT_EQ(body.at("previousSessionToken").as_string(), firstToken.toStdString());
    const auto renewed = await(restarted->cloud.storedSession());
    ASSERT_TRUE(renewed);
    // A new token shows that the exchange really renewed the session and did not just hand back
    // the stored one.
    EXPECT_NE(renewed->token, firstToken);

    const VellumixUsage usage = await(restarted->cloud.fetchUsage());
    // 2147483648 is 2 x 1024 x 1024 x 1024, thus 2 GiB, and one more than a signed 32-bit integer
    // holds; hence the LL.
    EXPECT_EQ(usage, (VellumixUsage{0, 2147483648LL, 0}));
}

TEST_F(AccountsIntegrationTest, ADisabledAccountFoundAtStartUpSignsTheUserOut)
{
    QString uid;
    {
        auto app = start();
        registerAndSettle(*app);
        uid = app->auth.currentUser()->uid;
    }
    // No client is running at this point, so the disabled account can only be noticed by the
    // start-up that follows.
    m_stack->disableUser(uid);
    auto restarted = start();
    EXPECT_FALSE(restarted->auth.hasCurrentUser());
    EXPECT_EQ(restarted->auth.errorMessage(), QStringLiteral("Dein Konto wurde deaktiviert. Bitte wende dich an den Support."));
    // The remembered user must be gone from disk as well, or the next start would try the disabled
    // account again.
    EXPECT_FALSE(QFile::exists(QDir(m_folder.path()).filePath(QStringLiteral("identity_user.json"))));

    // Signing in to it again is refused with the sign-in's own text.
    EXPECT_FALSE(await(restarted->auth.signInWithEmailPassword(m_email, password)));
    EXPECT_EQ(restarted->auth.errorMessage(), QStringLiteral("Dieses Konto wurde deaktiviert."));
}

// The account deleted while the client runs: the next renewal of the cloud session (here after the service
// refused the stored one) signs the user out, and both the request and the account say why. The emulator
// answers a deleted account's renewal with INVALID_REFRESH_TOKEN, as it does for a revoked sign-in.
TEST_F(AccountsIntegrationTest, AnAccountDeletedDuringARunSignsTheUserOutSayingWhy)
{
    auto app = start();
    registerAndSettle(*app);
    m_stack->deleteUser(app->auth.currentUser()->uid);
    // The service refuses one status request. That pushes the client into renewing its session,
    // and only there does it meet the deleted account.
    boost::json::object fault;
    fault["endpoint"] = "/api/purchases/status";
    fault["status"] = 401;
    fault["body"] = boost::json::object{{"ok", false}, {"message", "Sitzung abgelaufen"}};
    fault["times"] = 1;
    m_stack->addFault(fault);

    // The exception is kept as a pointer because friendlySyncError() takes it in that form. It
    // stays null if nothing is thrown, which the ASSERT below catches.
    std::exception_ptr failure;
    try {
        await(app->cloud.fetchUsage());
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    const QString expired = QStringLiteral("Deine Anmeldung ist abgelaufen. Bitte melde dich erneut an.");
    EXPECT_EQ(VellumixDesktopSyncService::friendlySyncError(failure), expired);
    // The request may fail before the account has finished signing out, so the sign-out is waited
    // for instead of being checked at once.
    EXPECT_TRUE(processEventsUntil([&] { return !app->auth.hasCurrentUser(); }));
    EXPECT_EQ(app->auth.errorMessage(), expired);
    EXPECT_EQ(app->auth.accountLabel(), QStringLiteral("Nicht angemeldet"));
}

TEST_F(AccountsIntegrationTest, SignOutRemovesTheSixSessionKeysAndKeepsTheDeviceId)
{
    auto app = start();
    registerAndSettle(*app);
    const auto device = app->stored(VellumixCloudApiService::deviceIdKey);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->size(), 68);
    // Checked beforehand, since the loop after the sign-out would prove nothing if no session had
    // been stored.
    ASSERT_TRUE(app->stored(VellumixCloudApiService::sessionTokenKey));

    await(app->auth.signOut());
    EXPECT_EQ(app->auth.infoMessage(), QStringLiteral("Du wurdest abgemeldet."));
    EXPECT_FALSE(app->auth.hasCurrentUser());
    for (const QString &key : {VellumixCloudApiService::sessionTokenKey, VellumixCloudApiService::sessionUserIdKey,
                               VellumixCloudApiService::sessionProviderKey, VellumixCloudApiService::sessionFirebaseUidKey,
                               VellumixCloudApiService::sessionEmailKey, VellumixCloudApiService::sessionNameKey})
        EXPECT_FALSE(app->stored(key)) << key.toStdString();
    // Compared with the value read before the sign-out: a newly made device id would fail here as
    // a missing one would.
    EXPECT_EQ(app->stored(VellumixCloudApiService::deviceIdKey), device);
    EXPECT_FALSE(QFile::exists(QDir(m_folder.path()).filePath(QStringLiteral("identity_user.json"))));

    // A start on the same folder must not bring the account back from anything left on disk.
    auto restarted = start();
    EXPECT_FALSE(restarted->auth.hasCurrentUser());
}

TEST_F(AccountsIntegrationTest, A401InjectedOnceLeadsToExactlyOneRenewal)
{
    auto app = start();
    registerAndSettle(*app);
    m_stack->clearRequests();
    boost::json::object fault;
    fault["endpoint"] = "/api/purchases/status";
    fault["status"] = 401;
    fault["body"] = boost::json::object{{"ok", false}, {"message", "Sitzung abgelaufen"}};
    fault["times"] = 1;
    m_stack->addFault(fault);

    // The caller sees no exception: the refusal, the renewal and the second attempt all happen
    // inside this one call.
    const VellumixUsage usage = await(app->cloud.fetchUsage());
    EXPECT_EQ(usage.storageBytes, 2147483648LL);

    // The refused request and its repetition, in that order. The differing authorization headers
    // show that the second one used the renewed session, and the single exchange shows that the
    // renewal was not repeated.
    const auto status = m_stack->requests(QStringLiteral("/api/purchases/status"));
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].at("status").as_int64(), 401);
    EXPECT_EQ(status[1].at("status").as_int64(), 200);
    EXPECT_NE(status[0].at("headers").at("authorization"), status[1].at("headers").at("authorization"));
    EXPECT_EQ(m_stack->requests(QStringLiteral("/api/auth/firebase-session")).size(), 1u);
}

} // namespace
