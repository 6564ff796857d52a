/*
 * Turns a seed colour into the six palettes of a scheme and stores them with the mode and contrast
 * level. Neither of those two affects the palettes: they only matter later, when roles pick tones.
 */
#include "theme/dynamic_scheme.h"

#include "theme/color_utils.h"

#include <utility>

namespace vellumix::color {

DynamicScheme::DynamicScheme(const Hct &sourceColor, bool isDark, double contrastLevel, TonalPalette primary,
                             TonalPalette secondary, TonalPalette tertiary, TonalPalette neutral,
                             TonalPalette neutralVariant)
    : m_sourceColor(sourceColor)
    , m_isDark(isDark)
    , m_contrastLevel(contrastLevel)
    , m_primary(std::move(primary))
    , m_secondary(std::move(secondary))
    , m_tertiary(std::move(tertiary))
    , m_neutral(std::move(neutral))
    , m_neutralVariant(std::move(neutralVariant))
    // Error colours are the same red whatever the seed.
    , m_error(TonalPalette::fromHueAndChroma(25.0, 84.0))
{
}

// Only the seed's hue shapes the palettes; its chroma and tone are ignored in favour of the fixed
// chromas below.
DynamicScheme DynamicScheme::tonalSpot(const Hct &sourceColor, bool isDark, double contrastLevel)
{
    const double hue = sourceColor.hue();
    // The rotated hue can pass 360, so it is wrapped: a seed hue of 330 gives 390, which becomes
    // 30.
    return DynamicScheme(sourceColor, isDark, contrastLevel,
                         TonalPalette::fromHueAndChroma(hue, 36.0),
                         TonalPalette::fromHueAndChroma(hue, 16.0),
                         TonalPalette::fromHueAndChroma(sanitizeDegrees(hue + 60.0), 24.0),
                         TonalPalette::fromHueAndChroma(hue, 6.0),
                         TonalPalette::fromHueAndChroma(hue, 8.0));
}

} // namespace vellumix::color
