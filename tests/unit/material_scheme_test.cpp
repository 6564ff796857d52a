#include "theme/hct.h"
#include "theme/material_scheme.h"
#include "theme/tonal_palette.h"
#include "theme/vellumix_theme.h"

#include <QColor>
#include <QFile>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using vellumix::color::Hct;
using vellumix::color::TonalPalette;

boost::json::object loadFixture()
{
    QFile file(QStringLiteral(VELLUMIX_TEST_FIXTURES_DIR "/m3_schemes.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return boost::json::parse(std::string_view(bytes.constData(), size_t(bytes.size()))).as_object();
}

uint32_t parseHex(const std::string &text)
{
    return 0xFF000000u | uint32_t(std::stoul(text.substr(1), nullptr, 16));
}

QString hex(uint32_t argb)
{
    return QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

// Every role of every seed/brightness pair the reference generator produced, compared by name through
// the theme's role table so a role wired to the wrong field fails as well.
TEST(MaterialSchemeTest, MatchesReferenceGeneratorForEveryRole)
{
    const boost::json::object fixture = loadFixture();
    ASSERT_TRUE(fixture.contains("schemes")) << "fixture missing";
    const boost::json::array &cases = fixture.at("schemes").as_array();
    ASSERT_EQ(cases.size(), 16u);

    for (const boost::json::value &entry : cases) {
        const boost::json::object &expected = entry.as_object();
        const std::string seed(expected.at("seed").as_string());
        const bool dark = expected.at("brightness").as_string() == "dark";
        SCOPED_TRACE(seed + (dark ? " dark" : " light"));

        const QVariantMap colors = VellumixTheme::colorsOf(MaterialScheme::fromSeed(parseHex(seed), dark));
        EXPECT_EQ(colors.size() + 2, int(expected.size())) << "role set differs from the fixture";
        for (const auto &member : expected) {
            const std::string role(member.key());
            if (role == "seed" || role == "brightness")
                continue;
            const QString name = QString::fromStdString(role);
            ASSERT_TRUE(colors.contains(name)) << role;
            const uint32_t actual = colors.value(name).value<QColor>().rgba();
            EXPECT_EQ(hex(actual).toStdString(), std::string(member.value().as_string())) << role;
            EXPECT_EQ(actual >> 24, 0xFFu) << role << " not opaque";
        }
    }
}

// Solving HCT back to sRGB must land on the colour the HCT values came from; this walks the solver's
// exact path, its gamut-boundary bisection (saturated corners) and the grey shortcut.
TEST(MaterialSchemeTest, HctRoundTripsSrgbColours)
{
    int failures = 0;
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 15) {
                const uint32_t argb = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
                const Hct hct = Hct::fromArgb(argb);
                const uint32_t back = Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb();
                if (back != argb && ++failures <= 5)
                    ADD_FAILURE() << hex(argb).toStdString() << " came back as " << hex(back).toStdString();
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(MaterialSchemeTest, HctKeepsHueAndToneWhenChromaIsOutOfGamut)
{
    for (const double hue : {0.0, 27.0, 110.0, 209.0, 282.0, 359.0}) {
        for (const double tone : {5.0, 30.0, 50.0, 70.0, 95.0}) {
            const Hct clipped = Hct::from(hue, 200.0, tone);
            SCOPED_TRACE("hue " + std::to_string(hue) + " tone " + std::to_string(tone));
            EXPECT_NEAR(clipped.tone(), tone, 0.5);
            EXPECT_LT(clipped.chroma(), 200.0);
            EXPECT_NEAR(std::remainder(clipped.hue() - hue, 360.0), 0.0, 4.0);
        }
    }
}

TEST(MaterialSchemeTest, PaletteKeyColourIsTheToneNearestFiftyWithTheChroma)
{
    // Low chroma is reachable at T50 itself. (Its hue is left out: at chroma 3, 8-bit channels move the
    // hue by several degrees.)
    const Hct low = TonalPalette::fromHueAndChroma(50.0, 3.0).keyColor();
    EXPECT_NEAR(low.chroma(), 3.0, 0.5);
    EXPECT_NEAR(low.tone(), 50.0, 0.5);

    // Yellows (hue 110) have chroma 60 only well above T50; the key is the first tone from 50 that has it.
    const TonalPalette yellow = TonalPalette::fromHueAndChroma(110.0, 60.0);
    EXPECT_NEAR(yellow.keyColor().chroma(), 60.0, 0.5);
    const double keyTone = yellow.keyColor().tone();
    EXPECT_GT(keyTone, 60.0);
    for (int tone = 50; tone < int(std::round(keyTone)); ++tone)
        EXPECT_LT(Hct::from(110.0, 60.0, tone).chroma(), 60.0 - 0.01) << tone;

    // More chroma than sRGB has anywhere: the key colour is the hue's chroma peak.
    const Hct peak = TonalPalette::fromHueAndChroma(149.0, 200.0).keyColor();
    EXPECT_GT(peak.chroma(), 89.0);
    EXPECT_GE(peak.chroma() + 0.5, Hct::from(149.0, 200.0, peak.tone() + 2.0).chroma());
    EXPECT_GE(peak.chroma() + 0.5, Hct::from(149.0, 200.0, peak.tone() - 2.0).chroma());
}

} // namespace
