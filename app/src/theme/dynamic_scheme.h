#pragma once

#include "theme/hct.h"
#include "theme/tonal_palette.h"

namespace vellumix::color {

// The palettes and the conditions (light or dark, contrast level) that colour roles are resolved against.
class DynamicScheme final {
public:
    // The tonal-spot variant: a calm primary from the seed's hue, muted secondary and neutrals, and a
    // tertiary 60 degrees further round the hue circle.
    static DynamicScheme tonalSpot(const Hct &sourceColor, bool isDark, double contrastLevel);

    const Hct &sourceColor() const { return m_sourceColor; }
    bool isDark() const { return m_isDark; }
    double contrastLevel() const { return m_contrastLevel; }

    const TonalPalette &primaryPalette() const { return m_primary; }
    const TonalPalette &secondaryPalette() const { return m_secondary; }
    const TonalPalette &tertiaryPalette() const { return m_tertiary; }
    const TonalPalette &neutralPalette() const { return m_neutral; }
    const TonalPalette &neutralVariantPalette() const { return m_neutralVariant; }
    const TonalPalette &errorPalette() const { return m_error; }

private:
    DynamicScheme(const Hct &sourceColor, bool isDark, double contrastLevel, TonalPalette primary,
                  TonalPalette secondary, TonalPalette tertiary, TonalPalette neutral, TonalPalette neutralVariant);

    Hct m_sourceColor;
    bool m_isDark;
    double m_contrastLevel;
    TonalPalette m_primary;
    TonalPalette m_secondary;
    TonalPalette m_tertiary;
    TonalPalette m_neutral;
    TonalPalette m_neutralVariant;
    TonalPalette m_error;
};

} // namespace vellumix::color
