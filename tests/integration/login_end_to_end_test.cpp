#include "app/service_accessors.h"
#include "app/sync_bootstrap_starter.h"
#include "net/qt_http_client.h"
#include "services/vellumix_auth_service.h"
#include "support/async.h"
#include "support/devstack.h"
#include "support/qml_harness.h"

#include <QQuickItem>

#include <gtest/gtest.h>

// The whole client against the dev stack: the account exists at the Auth emulator, the user types into
// the real window's fields and presses "Einloggen", and the signed-in area replaces the login screen.
TEST(LoginEndToEnd, TypingCredentialsAndPressingEinloggenSignsIn)
{
    auto stack = Devstack::load();
    if (!stack)
        GTEST_SKIP() << Devstack::missingReason().toStdString();
    stack->reset();
    stack->exportApplicationEnvironment();
    SyncBootstrapStarter::startAction() = [] {};

    const QString email = Devstack::uniqueEmail(QStringLiteral("ende"));
    QtHttpClient http;
    HttpRequest signUp;
    signUp.method = "POST";
    signUp.url = QUrl(QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo-key")
                          .arg(stack->emulatorHost()));
    signUp.setHeader("Content-Type", "application/json");
    signUp.body = QStringLiteral(R"({"email":"%1","password":"geheim123","returnSecureToken":true})").arg(email).toUtf8();
    ASSERT_EQ(await(http.send(signUp)).status, 200);

    await(vellumixAuthService().initialize());
    QmlHarness ui;
    ASSERT_TRUE(ui.loadRoot());
    ASSERT_TRUE(ui.isShown("desktopLoginScreen"));
    ui.find(QStringLiteral("emailField"))->setProperty("text", email);
    ui.find(QStringLiteral("passwordField"))->setProperty("text", QStringLiteral("geheim123"));
    QQuickItem *button = ui.find(QStringLiteral("submitButton"));
    ASSERT_EQ(button->property("text").toString(), "Einloggen");
    QMetaObject::invokeMethod(button, "clicked");

    ASSERT_TRUE(processEventsUntil([&] { ui.settle(10); return ui.isShown(QStringLiteral("desktopSyncBootstrap")); }, 20000))
        << vellumixAuthService().errorMessageText().toStdString();
    EXPECT_FALSE(ui.find(QStringLiteral("desktopLoginScreen")));
    EXPECT_EQ(vellumixAuthService().currentUser()->email, email);
    EXPECT_FALSE(stack->requests(QStringLiteral("/api/auth/firebase-session")).empty());
}
