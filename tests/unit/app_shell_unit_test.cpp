/*
 * Covers two parts of application start-up: the registration of platform plugins and the theme.
 * Registrations run one after another against a registry, and the tests read the returned failure
 * count together with the captured stderr. The theme tests compare the fixed light and dark data,
 * then follow a live switch through its change notifications.
 */
#include "app/platform_registry.h"
#include "app/plugin_registrant.h"
#include "platform/preferences_store.h"
#include "theme/vellumix_theme.h"
#include "support/async.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(PluginRegistrant, FailingRegistrationPrintsOneLineAndTheOthersGoOn)
{
    PlatformRegistry registry; // the host registered no directory picker
    testing::internal::CaptureStderr();
    // registerAll() returns the number of failures and lets no exception out. The picker is the
    // one failure, so the known folders and the preferences are still present in the registry
    // afterwards.
    const int failed = PluginRegistrant::registerAll(registry, PluginRegistrant::defaultRegistrations());
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_EQ(failed, 1);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find("directory_picker"), std::string::npos) << printed;
    EXPECT_NE(printed.find("may not work as expected until that plugin is removed from the project"),
              std::string::npos);
    EXPECT_FALSE(registry.folderPicker());
    ASSERT_TRUE(registry.knownFolders());
    ASSERT_TRUE(registry.preferences());
    EXPECT_TRUE(registry.preferences()->filePath()->endsWith("/app.vellumix/Vellumix/preferences.json"));
}

TEST(PluginRegistrant, EveryRegistrationIsTriedByItself)
{
    PlatformRegistry registry;
    int ran = 0;
    // A registration that works sits between two that throw, so stopping at the first failure
    // would leave ran at 1 and skipping the last would leave it at 2.
    std::vector<PluginRegistrant::Registration> registrations{
        {"first", [&](PlatformRegistry &) { ++ran; throw std::runtime_error("boom"); }},
        {"second", [&](PlatformRegistry &) { ++ran; }},
        {"third", [&](PlatformRegistry &) { ++ran; throw std::runtime_error("bang"); }},
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(PluginRegistrant::registerAll(registry, registrations), 2);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, 3);
    EXPECT_NE(printed.find("first"), std::string::npos);
    EXPECT_NE(printed.find("boom"), std::string::npos);
    EXPECT_NE(printed.find("third"), std::string::npos);
}

TEST(VellumixTheme, BaseFixesShapesAndTypeForBothThemes)
{
    // Shapes and type must be the same numbers in both themes, while the colours are compared with
    // each theme's own scheme.
    for (const ThemeData &theme : {VellumixTheme::light(), VellumixTheme::dark()}) {
        EXPECT_EQ(theme.fontFamily, QStringLiteral("SF Pro Display"));
        EXPECT_EQ(theme.pageBackground, QColor::fromRgba(theme.scheme.surface));
        EXPECT_EQ(theme.cardColor, QColor::fromRgba(theme.scheme.surfaceContainerLow));
        EXPECT_EQ(theme.cardRadius, 28);
        EXPECT_EQ(theme.cardElevation, 0);
        EXPECT_EQ(theme.buttonMinHeight, 48);
        EXPECT_EQ(theme.buttonHorizontalPadding, 18);
        EXPECT_EQ(theme.buttonVerticalPadding, 0);
        EXPECT_EQ(theme.buttonLabelWeight, 800);
        EXPECT_EQ(theme.buttonRadius, 999);
    }
    EXPECT_FALSE(VellumixTheme::light().dark);
    EXPECT_TRUE(VellumixTheme::dark().dark);
    // The two themes start from different seed colours, so dark is not simply the light seed run
    // through the dark variant.
    EXPECT_EQ(VellumixTheme::light().scheme.primary, MaterialScheme::fromSeed(0xFF2F7DFF, false).primary);
    EXPECT_EQ(VellumixTheme::dark().scheme.primary, MaterialScheme::fromSeed(0xFF5EA1FF, true).primary);
}

TEST(VellumixTheme, SwitchingFadesToTheOtherSchemeIn200Ms)
{
    // A local instance keeps the switch away from the shared one that VellumixTheme::instance()
    // returns.
    VellumixTheme theme;
    const QVariantMap dark = VellumixTheme::colorsOf(VellumixTheme::dark().scheme);
    int notifications = 0;
    QObject::connect(&theme, &VellumixTheme::changed, [&] { ++notifications; });

    theme.setDark(true);
    EXPECT_TRUE(theme.isDark());
    // isDark() reports the target at once, whereas colors() must still be on its way when read
    // directly after the call.
    EXPECT_NE(theme.colors(), dark) << "the switch animates instead of jumping";
    ASSERT_TRUE(processEventsUntil([&] { return theme.colors() == dark; }, 1000));
    // More than two notifications show that listeners are told of intermediate colours, not only
    // of the start and the end.
    EXPECT_GT(notifications, 2);
}

} // namespace
