/*
 * Checks that text stays distinguishable from its background while the theme blends between light
 * and dark. Each pair of colours is looked up by name in the blended map, and their contrast, from
 * 1 for equal colours to 21 for black on white, must reach 1.5 at every step tested.
 */
#include "theme/vellumix_theme.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cmath>

namespace {

double luminance(const QColor &color)
{
    // Turns an sRGB channel from 0 to 1 into linear light, which the weights below need. They add
    // up to 1, so white gives 1 and black 0.
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double x = luminance(a);
    const double y = luminance(b);
    // Dividing the lighter by the darker makes the order of arguments irrelevant, and 0.05 keeps
    // black from dividing by zero.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Every frame of the 200 ms switch, both ways: what is drawn on a surface stays readable on it.
TEST(ThemeSwitchTest, NoFrameOfTheSwitchDrawsATextInItsBackgroundsColour)
{
    const QVariantMap light = VellumixTheme::colorsOf(VellumixTheme::light().scheme);
    const QVariantMap dark = VellumixTheme::colorsOf(VellumixTheme::dark().scheme);
    const std::pair<const char *, const char *> pairs[] = {
        {"onSurface", "surface"},           {"onSurfaceVariant", "surface"},
        {"primary", "surface"},             {"primary", "surfaceContainerLow"},
        {"onSurface", "surfaceContainerLow"}, {"onPrimary", "primary"},
        {"onPrimaryContainer", "primaryContainer"}, {"onSecondaryContainer", "secondaryContainer"},
        {"onErrorContainer", "errorContainer"}, {"inverseOnSurface", "inverseSurface"},
    };
    for (const auto &[from, to] : {std::pair{light, dark}, std::pair{dark, light}}) {
        // Both ends are included, 4 ms apart. Dividing by 50.0 matters: whole-number division
        // would give 0 until the last step.
        for (int step = 0; step <= 50; ++step) {
            const QVariantMap colors = VellumixTheme::blended(from, to, step / 50.0);
            for (const auto &[foreground, background] : pairs)
                EXPECT_GE(contrast(colors.value(QString::fromLatin1(foreground)).value<QColor>(),
                                   colors.value(QString::fromLatin1(background)).value<QColor>()),
                          1.5)
                    << foreground << " on " << background << " at " << step * 4 << " ms";
        }
    }
}

} // namespace
