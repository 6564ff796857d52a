#include "theme/tonal_palette.h"

#include <array>
#include <cstdlib>

namespace vellumix::color {

namespace {

// Binary search over whole tones for the one closest to T50 whose gamut still holds the requested
// chroma; T50 has the most chroma on average. Where no tone is sufficient it climbs towards the chroma
// peak instead.
Hct findKeyColor(double hue, double requestedChroma)
{
    constexpr int pivotTone = 50;
    constexpr double epsilon = 0.01; // accept chroma a hair below the request
    std::array<double, 102> maxChromaCache;
    maxChromaCache.fill(-1.0);
    const auto maxChroma = [&](int tone) {
        double &cached = maxChromaCache[size_t(tone)];
        if (cached < 0.0)
            cached = Hct::from(hue, 200.0, tone).chroma();
        return cached;
    };

    int lowerTone = 0;
    int upperTone = 100;
    while (lowerTone < upperTone) {
        const int midTone = (lowerTone + upperTone) / 2;
        const bool isAscending = maxChroma(midTone) < maxChroma(midTone + 1);
        const bool sufficientChroma = maxChroma(midTone) >= requestedChroma - epsilon;
        if (sufficientChroma) {
            // Both halves may hold an answer: keep the one nearer the pivot.
            if (std::abs(lowerTone - pivotTone) < std::abs(upperTone - pivotTone)) {
                upperTone = midTone;
            } else {
                if (lowerTone == midTone)
                    return Hct::from(hue, requestedChroma, lowerTone);
                lowerTone = midTone;
            }
        } else if (isAscending) {
            lowerTone = midTone + 1;
        } else {
            upperTone = midTone; // midTone may still be the peak
        }
    }
    return Hct::from(hue, requestedChroma, lowerTone);
}

} // namespace

TonalPalette::TonalPalette(double hue, double chroma, Hct keyColor)
    : m_hue(hue), m_chroma(chroma), m_keyColor(keyColor)
{
}

TonalPalette TonalPalette::fromHueAndChroma(double hue, double chroma)
{
    return TonalPalette(hue, chroma, findKeyColor(hue, chroma));
}

uint32_t TonalPalette::tone(double tone) const
{
    return Hct::from(m_hue, m_chroma, tone).toArgb();
}

Hct TonalPalette::hct(double tone) const
{
    return Hct::from(m_hue, m_chroma, tone);
}

} // namespace vellumix::color
