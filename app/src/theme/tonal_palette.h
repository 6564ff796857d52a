#pragma once

#include "theme/hct.h"

#include <cstdint>

namespace vellumix::color {

// All tones of one hue and chroma. Where sRGB cannot carry the chroma at a tone, that tone gets the most
// chroma it can.
class TonalPalette final {
public:
    static TonalPalette fromHueAndChroma(double hue, double chroma);

    uint32_t tone(double tone) const;
    Hct hct(double tone) const;

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    // The tone nearest to 50 that reaches the palette's chroma: the colour that stands for the palette.
    const Hct &keyColor() const { return m_keyColor; }

private:
    TonalPalette(double hue, double chroma, Hct keyColor);

    double m_hue;
    double m_chroma;
    Hct m_keyColor;
};

} // namespace vellumix::color
