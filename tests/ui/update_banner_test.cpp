/*
 * Drives the update banner's QML against the real update service, with the network and the URL
 * opener replaced by test doubles. Each test scripts a release answer, forces a check so that the
 * service holds the release, and only then loads a window that shows it. The tests read what the
 * banner displays by object name and trigger its buttons by invoking their clicked signal. The
 * effects are observed on the other side, in the recorded URLs or in the dismissed flag of the
 * service's release.
 */
#include "app/platform_registry.h"
#include "app/service_accessors.h"
#include "platform/url_opener.h"
#include "services/vellumix_update_service.h"
#include "support/async.h"
#include "support/qml_harness.h"
#include "support/scripted_http_client.h"
#include "theme/vellumix_theme.h"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace {

class RecordingUrlOpener final : public UrlOpener {
public:
    void openUrl(const QString &url) override { opened.append(url); }
    QStringList opened;
};

// The banner alone in a window, over the real update service with a scripted release answer.
class UpdateBannerTest : public ::testing::Test {
protected:
    // The registry takes ownership of both doubles, so the fixture keeps plain pointers to script
    // and inspect them. They are valid only as long as the registry holds these same objects.
    void SetUp() override
    {
        auto http = std::make_unique<ScriptedHttpClient>();
        m_http = http.get();
        PlatformRegistry::instance().setHttpClient(std::move(http));
        auto opener = std::make_unique<RecordingUrlOpener>();
        m_opener = opener.get();
        PlatformRegistry::instance().setUrlOpener(std::move(opener));
    }

    // Splices latest unquoted into the answer, so it must be a complete JSON value. The ASSERT
    // inside ends only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void showRelease(const QByteArray &latest)
    {
        m_http->respond("GET", QStringLiteral("/api/releases/latest"), 200, R"({"ok":true,"latest":)" + latest + "}");
        await(vellumixUpdateService().checkForUpdates(true));
        ASSERT_TRUE(m_ui.loadWindow(R"(
            import QtQuick
            import QtQuick.Controls
            import Vellumix
            ApplicationWindow {
                width: 760; height: 260; visible: true
                color: Theme.colors.surface
                UpdateBanner { x: 24; y: 24; width: parent.width - 48 }
            })"));
    }
    // Walks the item tree depth first, parent before children, so the chips come back in child
    // order and tests can compare them by index. The lambda is a std::function because it has to
    // call itself.
    QList<QQuickItem *> chips() const
    {
        QList<QQuickItem *> found;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            // isVisible() is also false when an ancestor is hidden, so chips inside a hidden
            // container are not counted.
            if (item->objectName() == u"updateNoteChip" && item->isVisible())
                found.append(item);
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(m_ui.window()->contentItem());
        return found;
    }
    QString text(const char *name) const { return m_ui.find(QString::fromLatin1(name))->property("text").toString(); }

    ScriptedHttpClient *m_http = nullptr;
    RecordingUrlOpener *m_opener = nullptr;
    QmlHarness m_ui;
};

} // namespace

TEST_F(UpdateBannerTest, FiveNotesShowThreeChipsAndTheDownloadOpensThePage)
{
    ASSERT_NO_FATAL_FAILURE(showRelease(R"({"version":"1.4.0","label":"Windows",
        "notes":["Schneller","Sicherer","Schöner","Vier","Fünf"],"downloadUrl":"https://vellumix.example/setup"})"));
    EXPECT_EQ(text("updateTitle"), "Update verfügbar");
    EXPECT_EQ(text("updateText"), "Vellumix 1.4.0 für Windows ist verfügbar. Installiert ist Version 1.0.0.");
    const auto shown = chips();
    // Five notes were sent and three chips are expected; the size is asserted before indexing
    // because shown[2] needs three entries.
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0]->property("text").toString(), "Schneller");
    EXPECT_EQ(shown[2]->property("text").toString(), "Schöner");
    EXPECT_TRUE(m_ui.isShown(QStringLiteral("postponeUpdateButton")));
    m_ui.screenshot(QStringLiteral("update-banner-light"));
    VellumixTheme::instance().setDark(true, false);
    m_ui.settle();
    m_ui.screenshot(QStringLiteral("update-banner-dark"));

    QMetaObject::invokeMethod(m_ui.find(QStringLiteral("openDownloadButton")), "clicked");
    // The URL may arrive only after further events have run, so the test waits for the recording
    // before it compares.
    ASSERT_TRUE(processEventsUntil([&] { return !m_opener->opened.isEmpty(); }));
    EXPECT_EQ(m_opener->opened, QStringList{QStringLiteral("https://vellumix.example/setup")});
}

TEST_F(UpdateBannerTest, AMandatoryReleaseWithoutLabelOrNotesOffersOnlyTheDownload)
{
    ASSERT_NO_FATAL_FAILURE(showRelease(R"({"version":"2.0.0","mandatory":true})"));
    EXPECT_EQ(text("updateText"), "Vellumix 2.0.0 für Desktop ist verfügbar. Installiert ist Version 1.0.0.");
    EXPECT_TRUE(m_ui.isShown(QStringLiteral("openDownloadButton")));
    EXPECT_FALSE(m_ui.isShown(QStringLiteral("postponeUpdateButton")));
    // Neither label nor notes were sent: the text falls back to "Desktop" and the notes area is
    // hidden altogether.
    EXPECT_FALSE(m_ui.isShown(QStringLiteral("updateNotes")));
    m_ui.screenshot(QStringLiteral("update-banner-mandatory"));
}

TEST_F(UpdateBannerTest, SpaeterPostponesTheRelease)
{
    ASSERT_NO_FATAL_FAILURE(showRelease(R"({"version":"1.5.0"})"));
    QMetaObject::invokeMethod(m_ui.find(QStringLiteral("postponeUpdateButton")), "clicked");
    ASSERT_TRUE(processEventsUntil([] { return vellumixUpdateService().latestRelease()->isDismissed; }));
}

TEST_F(UpdateBannerTest, OnTheSyncScreenSpaeterHidesTheBannerAtOnce)
{
    // Scripted by hand because showRelease() would load a window holding only the banner, while
    // this test needs the whole sync screen.
    m_http->respond("GET", QStringLiteral("/api/releases/latest"), 200,
                    R"({"ok":true,"latest":{"version":"1.6.0","notes":["Neu"]}})");
    await(vellumixUpdateService().checkForUpdates(true));
    ASSERT_TRUE(m_ui.loadWindow(R"(
        import QtQuick
        import QtQuick.Controls
        import Vellumix
        ApplicationWindow {
            width: 1100; height: 900; visible: true
            DesktopSyncScreen { anchors.fill: parent }
        })"));
    ASSERT_TRUE(m_ui.isShown(QStringLiteral("updateBanner")));
    m_ui.screenshot(QStringLiteral("sync-screen-update-banner"));

    QMetaObject::invokeMethod(m_ui.find(QStringLiteral("postponeUpdateButton")), "clicked");
    // Settling inside the condition lets the scene catch up before each look at the banner's
    // visibility.
    ASSERT_TRUE(processEventsUntil([&] {
        m_ui.settle(10);
        return !m_ui.isShown(QStringLiteral("updateBanner"));
    }));
    EXPECT_TRUE(vellumixUpdateService().latestRelease()->isDismissed);
}
