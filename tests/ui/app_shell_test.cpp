/*
 * Checks which screen the application's root shows as the auth service moves from uninitialized to
 * signed out or signed in. The fixture registers a fake identity provider and replaces the
 * bootstrap's start action with a counter before the window is loaded. Tests then initialize the
 * auth service or emit its changed signal, let the interface settle and look items up by object
 * name.
 */
#include "app/platform_registry.h"
#include "app/service_accessors.h"
#include "app/sync_bootstrap_starter.h"
#include "services/vellumix_auth_service.h"
#include "support/async.h"
#include "support/fake_identity_provider.h"
#include "support/qml_harness.h"
#include "theme/vellumix_theme.h"

#include <QFileInfo>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace {

// Every test runs in a process of its own, so the process-wide services start fresh each time.
class AppShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto provider = std::make_unique<FakeIdentityProvider>();
        // The registry takes ownership; the raw pointer lets a test set the remembered user before
        // initialize() runs.
        m_identity = provider.get();
        PlatformRegistry::instance().setIdentityProvider(std::move(provider));
        SyncBootstrapStarter::startAction() = [this] { ++m_starts; };
    }

    FakeIdentityProvider *m_identity = nullptr;
    int m_starts = 0;
};

TEST_F(AppShellTest, GateShowsProgressUntilTheAuthServiceIsInitialized)
{
    // Loaded before initialize(), so the undecided state can be seen; the other tests initialize
    // first.
    QmlHarness ui;
    ASSERT_TRUE(ui.loadRoot());
    EXPECT_EQ(ui.window()->title(), QStringLiteral("Vellumix"));
    EXPECT_TRUE(ui.isShown("progressScreen"));
    EXPECT_FALSE(ui.find("desktopLoginScreen"));

    await(vellumixAuthService().initialize());
    ui.settle();
    EXPECT_FALSE(ui.find("progressScreen"));
    EXPECT_TRUE(ui.isShown("desktopLoginScreen"));
    EXPECT_EQ(m_starts, 0);
}

TEST_F(AppShellTest, RememberedUserGoesStraightToTheSignedInAreaAndStartsOnce)
{
    // Set before initialize(), which is where a remembered user is picked up.
    m_identity->user = IdentityUser{"uid-1", "ada@example.com", "Ada", true};
    await(vellumixAuthService().initialize());

    QmlHarness ui;
    ASSERT_TRUE(ui.loadRoot());
    EXPECT_TRUE(ui.isShown("desktopSyncBootstrap"));
    EXPECT_TRUE(ui.isShown("desktopSyncScreen"));
    EXPECT_FALSE(ui.find("desktopLoginScreen"));
    EXPECT_EQ(m_starts, 1);

    // Rebuilds that keep the decision keep the bootstrap and start nothing again.
    Q_EMIT vellumixAuthService().changed();
    ui.settle();
    EXPECT_EQ(m_starts, 1);
}

TEST_F(AppShellTest, RebuildWithTheSameDecisionKeepsWhatWasTyped)
{
    await(vellumixAuthService().initialize());
    QmlHarness ui;
    ASSERT_TRUE(ui.loadRoot());
    QQuickItem *screen = ui.find("desktopLoginScreen");
    QQuickItem *email = ui.find("emailField");
    ASSERT_TRUE(email);
    email->setProperty("text", QStringLiteral("typed@example.com"));

    // A change signal without any change in the user: the root decides again and arrives at the
    // same screen.
    Q_EMIT vellumixAuthService().changed();
    ui.settle();
    // Comparing the pointer shows that the item itself survived; a rebuilt login screen would be
    // another object with an empty field.
    EXPECT_EQ(ui.find("desktopLoginScreen"), screen);
    EXPECT_EQ(ui.find("emailField")->property("text").toString(), QStringLiteral("typed@example.com"));
}

TEST_F(AppShellTest, RootRendersInLightAndDark)
{
    await(vellumixAuthService().initialize());
    QmlHarness ui;
    ASSERT_TRUE(ui.loadRoot());
    for (const bool dark : {false, true}) {
        VellumixTheme::instance().setDark(dark, false);
        const QString path = ui.screenshot(dark ? QStringLiteral("root-dark") : QStringLiteral("root-light"));
        EXPECT_TRUE(QFileInfo(path).size() > 0) << qPrintable(path);
        const QImage image(path);
        // A pixel near the corner lies on plain background, so it must carry the surface colour of
        // the theme just set.
        const QColor corner = image.pixelColor(2, 2);
        const QColor surface = VellumixTheme::instance().colors().value("surface").value<QColor>();
        EXPECT_EQ(corner.rgb(), surface.rgb()) << (dark ? "dark" : "light");
    }
}

} // namespace
