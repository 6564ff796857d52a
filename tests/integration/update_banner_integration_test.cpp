// The update banner end to end: the test publishes a newer release at the dev stack, and the running sync
// screen of a freshly signed-in user announces it.

#include "app/service_accessors.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_update_service.h"
#include "support/async.h"
#include "support/devstack.h"
#include "support/qml_harness.h"

#include <QQuickItem>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

TEST(UpdateBannerIntegration, APublishedReleaseAppearsOnTheRunningSyncScreen)
{
    // Without a usable env file load() yields nothing, and the test is skipped instead of failing.
    auto stack = Devstack::load();
    if (!stack)
        GTEST_SKIP() << Devstack::missingReason().toStdString();
    stack->reset();
    // This changes the environment of the test process itself, so only code that reads the
    // variables afterwards sees the dev stack; hence it precedes the first use of the auth
    // service.
    stack->exportApplicationEnvironment();
    stack->setRelease(boost::json::parse(R"({"ok":true,"latest":{"platform":"windows","label":"Windows",
        "version":"1.2.0","buildNumber":7,"mandatory":false,"notes":["Schnellere Synchronisierung","Neues Design"]}})")
                          .as_object());

    VellumixAuthService &auth = vellumixAuthService();
    await(auth.initialize());
    const QString email = Devstack::uniqueEmail(QStringLiteral("update"));
    ASSERT_TRUE(await(auth.registerWithEmailPassword(QString(), email, QStringLiteral("geheim123"))))
        << auth.errorMessageText().toStdString();

    QmlHarness ui;
    ASSERT_TRUE(ui.loadRoot());
    // Each pass also settles the harness, and the limit is 20 seconds instead of the default five.
    // On a timeout the ASSERT ends the test before the banner's text is looked up.
    ASSERT_TRUE(processEventsUntil([&] {
        ui.settle(10);
        return ui.isShown(QStringLiteral("updateBanner"));
    }, 20000));
    EXPECT_EQ(ui.find(QStringLiteral("updateText"))->property("text").toString(),
              "Vellumix 1.2.0 für Windows ist verfügbar. Installiert ist Version 1.0.0.");
    // The log is filtered to one path, so the requests of the registration do not disturb the
    // count; a second update check would make it 2.
    const auto requests = stack->requests(QStringLiteral("/api/releases/latest"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().as_object().at("query").as_object().at("currentVersion").as_string(), "1.0.0");
    ui.screenshot(QStringLiteral("sync-screen-update-devstack"));
}
