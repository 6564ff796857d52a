#include "app/platform_registry.h"
#include "app/service_accessors.h"
#include "app/sync_bootstrap_starter.h"
#include "identity/identity_error.h"
#include "services/vellumix_auth_service.h"
#include "support/async.h"
#include "support/fake_identity_provider.h"
#include "support/qml_harness.h"
#include "support/scripted_http_client.h"
#include "theme/vellumix_theme.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const IdentityUser ada{QStringLiteral("uid-ada"), QStringLiteral("ada@example.com"), QString(), true};
const QByteArray sessionAnswer =
    R"({"ok":true,"token":"session-token","userId":"usr_1","account":{"uid":"uid-ada","email":"ada@example.com","displayName":null}})";

// The real login screen over the real authentication service; only the identity provider and the
// transport are scripted. Every test runs in a process of its own, so the services start fresh.
class LoginScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto identity = std::make_unique<FakeIdentityProvider>();
        m_identity = identity.get();
        PlatformRegistry::instance().setIdentityProvider(std::move(identity));
        auto http = std::make_unique<ScriptedHttpClient>();
        m_http = http.get();
        PlatformRegistry::instance().setHttpClient(std::move(http));
        SyncBootstrapStarter::startAction() = [] {};
    }

    void showLoginScreen()
    {
        await(vellumixAuthService().initialize());
        ASSERT_TRUE(m_ui.loadRoot());
        ASSERT_TRUE(m_ui.isShown("desktopLoginScreen"));
    }

    QQuickItem *item(const char *name) const
    {
        QQuickItem *found = m_ui.find(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    void type(const char *field, const QString &text) { item(field)->setProperty("text", text); }
    void click(const char *name)
    {
        QMetaObject::invokeMethod(item(name), "clicked");
        m_ui.settle();
    }
    bool panelShown() const { return m_ui.isShown(QStringLiteral("messageBox")); }
    QString panelText() const { return m_ui.find(QStringLiteral("messageText"))->property("text").toString(); }
    bool panelIsError() const { return m_ui.find(QStringLiteral("messageBox"))->property("isError").toBool(); }
    void waitUntilIdle()
    {
        ASSERT_TRUE(processEventsUntil([] { return !vellumixAuthService().isBusy(); }));
        m_ui.settle();
    }
    void screenshots(const QString &name)
    {
        VellumixTheme::instance().setDark(false, false);
        m_ui.settle();
        m_ui.screenshot(QStringLiteral("login-%1-light").arg(name));
        VellumixTheme::instance().setDark(true, false);
        m_ui.settle();
        m_ui.screenshot(QStringLiteral("login-%1-dark").arg(name));
        VellumixTheme::instance().setDark(false, false);
    }

    FakeIdentityProvider *m_identity = nullptr;
    ScriptedHttpClient *m_http = nullptr;
    QmlHarness m_ui;
};

} // namespace

TEST_F(LoginScreenTest, SignInModeAndCreateAccountModeKeepWhatWasTyped)
{
    showLoginScreen();
    EXPECT_FALSE(m_ui.isShown("displayNameField"));
    EXPECT_FALSE(panelShown());
    EXPECT_EQ(item("submitButton")->property("text").toString(), "Einloggen");
    type("emailField", QStringLiteral("ada@example.com"));
    screenshots(QStringLiteral("sign-in"));

    click("registerSegment");
    EXPECT_TRUE(m_ui.isShown("displayNameField"));
    EXPECT_EQ(item("submitButton")->property("text").toString(), "Konto erstellen");
    EXPECT_EQ(item("emailField")->property("text").toString(), "ada@example.com");
    type("displayNameField", QStringLiteral("Ada"));
    screenshots(QStringLiteral("create-account"));

    click("signInSegment");
    click("registerSegment");
    EXPECT_EQ(item("displayNameField")->property("text").toString(), "Ada");
}

TEST_F(LoginScreenTest, AfterSignOutTheNewScreenSaysSo)
{
    m_identity->user = ada;
    m_http->respond("POST", QStringLiteral("/api/auth/firebase-session"), 200, sessionAnswer);
    await(vellumixAuthService().initialize());
    ASSERT_TRUE(m_ui.loadRoot());
    ASSERT_TRUE(m_ui.isShown("desktopSyncBootstrap"));

    await(vellumixAuthService().signOut());
    m_ui.settle();
    ASSERT_TRUE(m_ui.isShown("desktopLoginScreen"));
    EXPECT_TRUE(panelShown());
    EXPECT_EQ(panelText(), "Du wurdest abgemeldet.");
    EXPECT_FALSE(panelIsError());
    screenshots(QStringLiteral("info-panel"));
}

TEST_F(LoginScreenTest, AStartUpFailureShowsInAnErrorPanel)
{
    m_identity->apps = false;
    m_identity->onInitializeDefaultApp = [] { throw IdentityError(QStringLiteral("app-not-found"), QStringLiteral("kaputt")); };
    showLoginScreen();
    EXPECT_TRUE(panelShown());
    EXPECT_TRUE(panelIsError());
    EXPECT_EQ(panelText(), vellumixAuthService().errorMessage().value_or(QString()).trimmed());
    screenshots(QStringLiteral("error-panel"));
}

TEST_F(LoginScreenTest, WhileASignInRunsOnlyTheEyeButtonWorks)
{
    showLoginScreen();
    m_identity->onSignIn = [this](const QString &, const QString &) {
        m_identity->user = ada;
        return IdentityCredential{ada};
    };
    auto released = std::make_shared<bool>(false);
    ScriptedHttpClient::Step exchange;
    exchange.path = QStringLiteral("/api/auth/firebase-session");
    exchange.response = {200, {{"Content-Type", "application/json"}}, sessionAnswer};
    exchange.released = released;
    m_http->respond(exchange);

    type("emailField", QStringLiteral("ada@example.com"));
    type("passwordField", QStringLiteral("geheim123"));
    click("submitButton");
    ASSERT_TRUE(vellumixAuthService().isBusy());
    EXPECT_TRUE(m_ui.isShown("submitProgress"));
    for (const char *name : {"modeToggle", "submitButton", "forgotPasswordButton", "googleButton", "appleButton"})
        EXPECT_FALSE(item(name)->isEnabled()) << name;

    // The completing key of the password field starts nothing while busy.
    QQuickItem *password = item("passwordField");
    password->forceActiveFocus();
    QTest::keyClick(m_ui.window(), Qt::Key_Return);
    m_ui.settle();
    EXPECT_EQ(m_identity->calls.filter(QStringLiteral("signIn:")).size(), 1);

    EXPECT_TRUE(item("passwordVisibilityButton")->isEnabled());
    click("passwordVisibilityButton");
    EXPECT_EQ(password->property("echoMode").toInt(), 0) << "shown in clear";
    screenshots(QStringLiteral("busy"));

    *released = true;
    waitUntilIdle();
    EXPECT_TRUE(m_ui.isShown("desktopSyncBootstrap"));
}

TEST_F(LoginScreenTest, AFailedSignInMessageOutlivesAFailedGoogleAttemptUntilTheNextSubmit)
{
    showLoginScreen();
    m_identity->onSignIn = [](const QString &, const QString &) -> IdentityCredential {
        throw IdentityError(QStringLiteral("wrong-password"), QStringLiteral("The password is invalid."));
    };
    type("emailField", QStringLiteral("ada@example.com"));
    type("passwordField", QStringLiteral("falsch123"));
    click("submitButton");
    waitUntilIdle();
    EXPECT_EQ(panelText(), "E-Mail oder Passwort ist falsch.");
    EXPECT_TRUE(panelIsError());

    click("googleButton");
    waitUntilIdle();
    EXPECT_NE(vellumixAuthService().errorMessage().value_or(QString()), "E-Mail oder Passwort ist falsch.");
    EXPECT_EQ(panelText(), "E-Mail oder Passwort ist falsch.");

    // The next submit clears the screen's own message; the service's new one shows.
    m_identity->onSignIn = [](const QString &, const QString &) -> IdentityCredential {
        throw IdentityError(QStringLiteral("user-disabled"), QStringLiteral("disabled"));
    };
    click("submitButton");
    waitUntilIdle();
    EXPECT_EQ(panelText(), "Dieses Konto wurde deaktiviert.");
}

TEST_F(LoginScreenTest, APasswordRequestShowsItsInformation)
{
    showLoginScreen();
    m_http->respond("POST", QStringLiteral("/api/auth/email/password-reset"), 200, R"({"ok":true})");
    type("emailField", QStringLiteral("  Ada@Example.com "));
    click("forgotPasswordButton");
    waitUntilIdle();
    EXPECT_EQ(panelText(), "Wenn die Adresse bei Vellumix registriert ist, wurde eine Passwort-E-Mail versendet.");
    EXPECT_FALSE(panelIsError());
}

TEST_F(LoginScreenTest, CreatingAnAccountWithAnEmptyNameSetsNoName)
{
    showLoginScreen();
    m_identity->onCreateUser = [this](const QString &email, const QString &) {
        m_identity->user = IdentityUser{QStringLiteral("uid-new"), email, QString(), false};
        return IdentityCredential{m_identity->user};
    };
    m_http->respond("POST", QStringLiteral("/api/auth/firebase-session"), 200, sessionAnswer);
    m_http->respond("POST", QStringLiteral("/api/auth/email/verification"), 200, R"({"ok":true})");
    click("registerSegment");
    type("emailField", QStringLiteral("neu@example.com"));
    type("passwordField", QStringLiteral("geheim123"));
    click("submitButton");
    waitUntilIdle();
    EXPECT_TRUE(m_identity->calls.filter(QStringLiteral("createUser:neu@example.com")).size() == 1);
    EXPECT_TRUE(m_identity->calls.filter(QStringLiteral("updateDisplayName")).isEmpty());
    EXPECT_TRUE(m_ui.isShown("desktopSyncBootstrap"));
}

TEST_F(LoginScreenTest, AMessageOfBlanksShowsNoPanel)
{
    showLoginScreen();
    QQuickItem *screen = item("desktopLoginScreen");
    screen->setProperty("screenErrorMessage", QStringLiteral("   "));
    m_ui.settle();
    EXPECT_FALSE(panelShown());
    screen->setProperty("screenErrorMessage", QStringLiteral(" Fehler "));
    m_ui.settle();
    EXPECT_TRUE(panelShown());
    EXPECT_EQ(panelText(), "Fehler");
    EXPECT_TRUE(panelIsError());
}
