/*
 * Drives the login screen through the object names of its QML items and checks what it shows
 * afterwards. SetUp hands scripted doubles to PlatformRegistry and keeps plain pointers to them,
 * so a test scripts a double, acts on a control, lets the event loop run through settle or
 * waitUntilIdle, and then reads item properties. Whatever a double should do during start-up has
 * to be set before showLoginScreen, because that awaits the service's initialize() and only then
 * loads the QML. The authentication service, the theme and the registry are shared objects, so
 * state left by one step of a test is still there in the next.
 */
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

// Carries the same uid and e-mail as the account in sessionAnswer, so the provider's user and the
// server's answer describe one person. The empty name matches the null displayName there.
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
        // The plain pointer has to be taken before the move, since the unique_ptr is empty
        // afterwards. The same goes for the HTTP client below.
        m_identity = identity.get();
        PlatformRegistry::instance().setIdentityProvider(std::move(identity));
        auto http = std::make_unique<ScriptedHttpClient>();
        m_http = http.get();
        PlatformRegistry::instance().setHttpClient(std::move(http));
        // startAction() gives a reference, so this assignment replaces the action itself. With an
        // empty one, a test can reach the desktopSyncBootstrap screen without the action doing
        // anything.
        SyncBootstrapStarter::startAction() = [] {};
    }

    // An ASSERT in here ends only this helper, not the test that called it; the failure is
    // recorded and the test goes on with its next line.
    void showLoginScreen()
    {
        await(vellumixAuthService().initialize());
        ASSERT_TRUE(m_ui.loadRoot());
        ASSERT_TRUE(m_ui.isShown("desktopLoginScreen"));
    }

    // A missing item is reported under its name, but the null pointer is still returned. Callers
    // use the result at once, so the name has to exist in the loaded QML.
    QQuickItem *item(const char *name) const
    {
        QQuickItem *found = m_ui.find(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Replaces the whole text through the property. No key event is sent and the focus stays where
    // it was, so tests about focus or keys use QTest::keyClick instead.
    void type(const char *field, const QString &text) { item(field)->setProperty("text", text); }
    // Emits the button's clicked signal by name. This needs no position, moves no focus and does
    // not look at whether the button is enabled, so enabled states are checked separately and the
    // focus test uses a real mouse click.
    void click(const char *name)
    {
        QMetaObject::invokeMethod(item(name), "clicked");
        m_ui.settle();
    }
    bool panelShown() const { return m_ui.isShown(QStringLiteral("messageBox")); }
    // Reads the text whether or not the panel is visible, so a test that cares about visibility
    // also checks panelShown().
    QString panelText() const { return m_ui.find(QStringLiteral("messageText"))->property("text").toString(); }
    bool panelIsError() const { return m_ui.find(QStringLiteral("messageBox"))->property("isError").toBool(); }
    // Returns after the first check if nothing is running, so the action has to have made the
    // service busy before this is called. The settle afterwards lets the QML take over the final
    // state before a test reads it.
    void waitUntilIdle()
    {
        ASSERT_TRUE(processEventsUntil([] { return !vellumixAuthService().isBusy(); }));
        m_ui.settle();
    }
    // Takes the current state twice: the name "busy" gives login-busy-light and login-busy-dark.
    // The theme is set back to light at the end, without a settle, so a caller that goes on to
    // look at pixels has to settle first.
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

    // Neither pointer owns its object: ownership went to the registry in SetUp, so they hold only
    // as long as the registry keeps these doubles.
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

    // Leaving create-account mode hides the name field; coming back shows that its text outlived
    // the round trip.
    click("signInSegment");
    click("registerSegment");
    EXPECT_EQ(item("displayNameField")->property("text").toString(), "Ada");
}

TEST_F(LoginScreenTest, AfterSignOutTheNewScreenSaysSo)
{
    // The user is set before initialize(), so the service starts signed in and exchanges that user
    // for a session. showLoginScreen() cannot be used here because it asserts that the login
    // screen is the first one shown.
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
    // Both settings must come before showLoginScreen(), which runs the initialization that is
    // meant to fail.
    m_identity->apps = false;
    m_identity->onInitializeDefaultApp = [] { throw IdentityError(QStringLiteral("app-not-found"), QStringLiteral("kaputt")); };
    showLoginScreen();
    EXPECT_TRUE(panelShown());
    EXPECT_TRUE(panelIsError());
    // Compared with the service's own message instead of a fixed text, so the wording can change
    // freely. It is trimmed because the panel shows messages without their outer blanks.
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
    // Holds back the session answer: the step keeps a share of this flag, and the sign-in stays
    // busy until the test sets it to true. Without it the exchange could finish within click(),
    // and there would be no busy state to look at.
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
    EXPECT_TRUE(m_ui.isShown("buttonProgress"));
    for (const char *name : {"modeToggle", "submitButton", "forgotPasswordButton", "googleButton", "appleButton"})
        EXPECT_FALSE(item(name)->isEnabled()) << name;

    // The completing key of the password field starts nothing while busy.
    QQuickItem *password = item("passwordField");
    // The key goes to whichever item has the focus, so the password field must have it for Return
    // to reach its completion handler. The count of one below is the attempt made by the submit
    // button.
    password->forceActiveFocus();
    QTest::keyClick(m_ui.window(), Qt::Key_Return);
    m_ui.settle();
    EXPECT_EQ(m_identity->calls.filter(QStringLiteral("signIn:")).size(), 1);

    EXPECT_TRUE(item("passwordVisibilityButton")->isEnabled());
    click("passwordVisibilityButton");
    // An echoMode of 0 is Normal, which draws the characters themselves instead of masking them.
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
    // Shows that the service no longer holds the first message. The panel still does, so its text
    // must come from the screen's own message, which takes precedence over the service's.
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
    // Outer blanks and capitals are typed on purpose: the request has to go through with them and
    // end in the information panel.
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
    // The shared answer names another uid than the account created above. That does not matter
    // here, as the checks look at the provider's calls and at the screen reached.
    m_http->respond("POST", QStringLiteral("/api/auth/firebase-session"), 200, sessionAnswer);
    m_http->respond("POST", QStringLiteral("/api/auth/email/verification"), 200, R"({"ok":true})");
    click("registerSegment");
    type("emailField", QStringLiteral("neu@example.com"));
    type("passwordField", QStringLiteral("geheim123"));
    click("submitButton");
    waitUntilIdle();
    EXPECT_TRUE(m_identity->calls.filter(QStringLiteral("createUser:neu@example.com")).size() == 1);
    // The name field was never filled, so the provider must not be asked to set a name. filter()
    // matches substrings, so this finds the call whatever arguments follow its name.
    EXPECT_TRUE(m_identity->calls.filter(QStringLiteral("updateDisplayName")).isEmpty());
    EXPECT_TRUE(m_ui.isShown("desktopSyncBootstrap"));
}

TEST_F(LoginScreenTest, AMessageOfBlanksShowsNoPanel)
{
    showLoginScreen();
    QQuickItem *screen = item("desktopLoginScreen");
    // Written straight to the screen's property, so no service call is involved. Three blanks
    // count as no message, while " Fehler " further down is shown as "Fehler".
    screen->setProperty("screenErrorMessage", QStringLiteral("   "));
    m_ui.settle();
    EXPECT_FALSE(panelShown());
    screen->setProperty("screenErrorMessage", QStringLiteral(" Fehler "));
    m_ui.settle();
    EXPECT_TRUE(panelShown());
    EXPECT_EQ(panelText(), "Fehler");
    EXPECT_TRUE(panelIsError());
}

namespace {

// Searches the QObject children at every depth. The class name is compared by its start because
// the QML engine adds a generated suffix to the names of types defined in QML. A ring that exists
// but is hidden does not count.
bool showsFocusRing(QQuickItem *item)
{
    for (QQuickItem *child : item->findChildren<QQuickItem *>())
        if (QByteArray(child->metaObject()->className()).startsWith("VxFocusRing") && child->isVisible())
            return true;
    return false;
}

} // namespace

// The e-mail field takes the first keys; Tab reaches every control and each shows a ring while it has the
// focus; a mouse click leaves no invisible focus behind for Space to act on.
TEST_F(LoginScreenTest, FocusIsVisibleAndSafe)
{
    showLoginScreen();
    m_ui.window()->requestActivate();
    m_ui.settle();
    EXPECT_TRUE(item("emailField")->hasActiveFocus());

    QStringList ringed;
    QStringList visited;
    // The expected round has nine stops, so twelve steps pass the e-mail field once and go three
    // controls further. Those three are already in the list and are not added again, which leaves
    // the order of first visits.
    for (int step = 0; step < 12; ++step) {
        QTest::keyClick(m_ui.window(), Qt::Key_Tab);
        m_ui.settle(20);
        QQuickItem *focused = m_ui.window()->activeFocusItem();
        ASSERT_TRUE(focused);
        if (!visited.contains(focused->objectName()))
            visited.append(focused->objectName());
        // Text fields are recorded as visited but skipped here, since visualFocus and the ring are
        // checked for buttons only.
        if (!focused->inherits("QQuickAbstractButton"))
            continue;
        // Qt Quick Controls sets visualFocus only when the focus came from the keyboard, so plain
        // activeFocus would not be enough to prove that a ring is due.
        EXPECT_TRUE(focused->property("visualFocus").toBool()) << qPrintable(focused->objectName());
        if (showsFocusRing(focused))
            ringed.append(focused->objectName());
        if (focused->objectName() == u"registerSegment")
            m_ui.screenshot(QStringLiteral("login-focus-ring"));
        if (focused->objectName() == u"passwordVisibilityButton")
            m_ui.screenshot(QStringLiteral("login-focus-eye"));
    }
    // Reading order, from the e-mail field on and round to it again.
    EXPECT_EQ(visited, (QStringList{"passwordField", "passwordVisibilityButton", "submitButton", "forgotPasswordButton",
                                    "googleButton", "appleButton", "signInSegment", "registerSegment", "emailField"}));
    for (const char *control : {"signInSegment", "registerSegment", "passwordVisibilityButton", "submitButton",
                                "forgotPasswordButton", "googleButton", "appleButton"})
        EXPECT_TRUE(ringed.contains(QString::fromLatin1(control))) << control << " in " << qPrintable(ringed.join(u' '));
    // The style's focus ripple used to land in the window's corner under the software renderer.
    const QImage frame = m_ui.window()->grabWindow();
    const QColor page = VellumixTheme::instance().property("colors").value<QVariantMap>().value(QStringLiteral("surface")).value<QColor>();
    // Lightness runs from 0 to 255 and may differ by at most 5: a page of 250 accepts 245 to 255.
    EXPECT_LT(std::abs(frame.pixelColor(8, 8).lightness() - page.lightness()), 6) << "nothing stray in the corner";

    // The Tab round ends on a button, where Space would press it. Moving the focus to the e-mail
    // field first means that only the mouse click could give a button the focus.
    item("emailField")->forceActiveFocus();
    QQuickItem *segment = item("registerSegment");
    // A real click at the middle of the segment, because click() only emits the signal and would
    // leave the focus alone in any case.
    QTest::mouseClick(m_ui.window(), Qt::LeftButton, Qt::NoModifier,
                      segment->mapToScene(QPointF(segment->width() / 2, segment->height() / 2)).toPoint());
    m_ui.settle();
    EXPECT_TRUE(item("desktopLoginScreen")->property("isRegisterMode").toBool());
    EXPECT_FALSE(segment->hasActiveFocus()) << "a click gives a button no focus";
    EXPECT_TRUE(item("emailField")->hasActiveFocus()) << "the focus stays where it is seen";
    // With the focus in the e-mail field, Space is just a typed character. Had a button kept the
    // focus, it would be pressed.
    QTest::keyClick(m_ui.window(), Qt::Key_Space);
    m_ui.settle();
    EXPECT_TRUE(m_identity->calls.filter(QStringLiteral("signIn")).isEmpty()) << "Space acted on nothing unseen";
}

// The toggle's segments are drawn plainly: with the software renderer (no OpenGL) an unselected segment
// shows the card behind it, not a black block.
TEST_F(LoginScreenTest, UnselectedSegmentShowsTheCardBehindIt)
{
    showLoginScreen();
    for (const bool dark : {false, true}) {
        VellumixTheme::instance().setDark(dark, false);
        m_ui.settle();
        const QImage frame = m_ui.window()->grabWindow();
        QQuickItem *segment = item("registerSegment");
        // Twelve units in from the left edge at half height, so that the sample is meant to hit
        // the segment's background and not its label.
        const QPointF inside = segment->mapToScene(QPointF(12, segment->height() / 2));
        // The grabbed image is in device pixels while scene positions are not: at a ratio of 2,
        // the scene point (100, 50) is read at pixel (200, 100).
        const QColor seen = frame.pixelColor((inside * frame.devicePixelRatio()).toPoint());
        const QColor card = QColor(VellumixTheme::instance().property("colors").value<QVariantMap>()
                                       .value(QStringLiteral("surfaceContainerLow")).value<QColor>());
        // A black block has lightness 0, so it is caught whenever the card's own lightness is 24
        // or more. The tolerance leaves room for a slight tint.
        EXPECT_LT(std::abs(seen.lightness() - card.lightness()), 24)
            << (dark ? "dark" : "light") << ": " << qPrintable(seen.name()) << " vs card " << qPrintable(card.name());
    }
    VellumixTheme::instance().setDark(false, false);
}

// At the default size and at the smallest the window allows, light and dark: a message after a failed
// sign-in is scrolled into view, never left below the fold.
TEST_F(LoginScreenTest, MessagesAreInViewAtTheDefaultAndTheSmallestSize)
{
    m_identity->onSignIn = [](const QString &, const QString &) -> IdentityCredential {
        throw IdentityError(QStringLiteral("wrong-password"), QStringLiteral("INVALID_PASSWORD"));
    };
    showLoginScreen();
    click("registerSegment");
    struct Size {
        int width;
        int height;
    };
    const int minimumWidth = m_ui.window()->minimumWidth();
    const int minimumHeight = m_ui.window()->minimumHeight();
    // A window without a minimum would report 0, and the second pass would then resize to a size
    // that cannot show anything.
    ASSERT_GT(minimumWidth, 0);
    for (const Size size : {Size{1280, 720}, Size{minimumWidth, minimumHeight}}) {
        SCOPED_TRACE(size.width);
        m_ui.window()->resize(size.width, size.height);
        // The window system may apply a resize later, so the layout is measured only once the new
        // height has arrived.
        ASSERT_TRUE(processEventsUntil([&] { return m_ui.window()->height() == size.height; }));
        click("signInSegment");
        type("emailField", QStringLiteral("ada@example.com"));
        type("passwordField", QStringLiteral("falsch"));
        click("submitButton");
        waitUntilIdle();
        // Waits longer than usual so that scrolling to the message can finish before its position
        // is read.
        m_ui.settle(100);
        ASSERT_TRUE(panelShown());
        QQuickItem *panel = item("messageBox");
        // The panel's rectangle is taken in window coordinates, so it includes the scroll
        // position. At a height of 720, a panel 60 high passes with its top at 640, since it ends
        // at 700, and fails at 690, since it ends at 750.
        const QRectF shownAt = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        EXPECT_GE(shownAt.top(), 0);
        EXPECT_LE(shownAt.bottom(), size.height) << "the message is in view";
        EXPECT_LE(shownAt.right(), size.width);
        screenshots(QStringLiteral("error-%1x%2").arg(size.width).arg(size.height));
    }
}


// After a failed sign-in the keyboard is in the field to fix, so what the user types next lands there: the
// e-mail field when the message is about the address, else the password, whose old text is selected.
TEST_F(LoginScreenTest, AFailedSignInHandsTheFocusToTheFieldToFix)
{
    struct Case {
        const char *what;
        QString email;
        const char *code; // empty: the service's own check refuses the input
        const char *expected;
    };
    const QList<Case> cases{
        {"wrong password", QStringLiteral("ada@example.com"), "wrong-password", "passwordField"},
        {"unknown user", QStringLiteral("ada@example.com"), "user-not-found", "passwordField"},
        {"address refused by the provider", QStringLiteral("ada@example.com"), "invalid-email", "emailField"},
        {"not an address", QStringLiteral("ada-at-example"), "", "emailField"},
        {"no connection", QStringLiteral("ada@example.com"), "network-request-failed", "passwordField"},
    };
    showLoginScreen();
    m_ui.window()->requestActivate();
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.what);
        // The handler below captures this by value, because it is stored in the provider and must
        // not depend on a local of this pass.
        const QString code = QString::fromLatin1(scenario.code);
        m_identity->onSignIn = [code](const QString &, const QString &) -> IdentityCredential {
            throw IdentityError(code, QStringLiteral("refused"));
        };
        type("emailField", scenario.email);
        type("passwordField", QStringLiteral("falsch123"));
        // Every case starts in the password field, so ending in the e-mail field proves that the
        // focus was moved. Where it is expected to stay, the selected text checked below is what
        // shows that the screen reacted.
        item("passwordField")->forceActiveFocus();
        QTest::keyClick(m_ui.window(), Qt::Key_Return);
        waitUntilIdle();
        ASSERT_TRUE(panelIsError());
        QQuickItem *focused = m_ui.window()->activeFocusItem();
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->objectName(), QString::fromLatin1(scenario.expected)) << qPrintable(panelText());
        if (focused->objectName() == u"passwordField")
            EXPECT_EQ(focused->property("selectedText").toString(), QStringLiteral("falsch123"));
    }

    // A password request can only fail over the address.
    m_http->respond("POST", QStringLiteral("/api/auth/email/password-reset"), 500, R"({"ok":false})");
    // Starts in the other field, so that finding the e-mail field focused afterwards means
    // something. The address left by the last case is well formed, so the request gets as far as
    // the scripted 500.
    item("passwordField")->forceActiveFocus();
    click("forgotPasswordButton");
    waitUntilIdle();
    ASSERT_TRUE(panelIsError());
    EXPECT_EQ(m_ui.window()->activeFocusItem()->objectName(), QStringLiteral("emailField"));
}

// Enter and Space press whichever button has the focus: a segment, the eye and the main button.
TEST_F(LoginScreenTest, EnterAndSpacePressTheFocusedButton)
{
    showLoginScreen();
    const auto refuse = [](const QString &, const QString &) -> IdentityCredential {
        throw IdentityError(QStringLiteral("wrong-password"), QStringLiteral("refused"));
    };
    // Both handlers are needed because the mode flips on each pass. Starting in sign-in mode, the
    // passes for Return, Enter and Space submit in create-account, sign-in and create-account
    // mode.
    m_identity->onSignIn = refuse;
    m_identity->onCreateUser = refuse;
    type("emailField", QStringLiteral("ada@example.com"));
    type("passwordField", QStringLiteral("geheim123"));
    m_ui.window()->requestActivate();
    QQuickItem *screen = item("desktopLoginScreen");
    // Return is the main key and Enter the one on the keypad; Qt reports them as different keys,
    // so each needs its own pass.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        const bool registering = screen->property("isRegisterMode").toBool();
        // Focuses the segment of the mode that is not active, since pressing the active one would
        // change nothing. The Tab reason gives the focus as the keyboard would.
        item(registering ? "signInSegment" : "registerSegment")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_ui.window(), key);
        m_ui.settle();
        EXPECT_NE(screen->property("isRegisterMode").toBool(), registering);

        const bool visible = screen->property("isPasswordVisible").toBool();
        item("passwordVisibilityButton")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_ui.window(), key);
        m_ui.settle();
        EXPECT_NE(screen->property("isPasswordVisible").toBool(), visible);

        // Counts all provider calls instead of filtering by name, because the submit may be a
        // sign-in or an account creation depending on the mode of this pass.
        const qsizetype attempts = m_identity->calls.size();
        item("submitButton")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_ui.window(), key);
        waitUntilIdle();
        EXPECT_GT(m_identity->calls.size(), attempts) << "the main button ran the submit";
    }
}
