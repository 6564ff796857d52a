/*
 * Resolves a colour role to a tone, and then to ARGB, for one scheme. tone() takes singleTone for
 * a role on its own and pairTone for one that must keep its distance from a partner. Both resolve
 * a background through that role's own tone(), so a chain of backgrounds has to end in a role
 * without one. Nothing is cached: each call works the tones out again.
 */
#include "theme/dynamic_color.h"

#include "theme/contrast.h"
#include "theme/dynamic_scheme.h"
#include "theme/tonal_palette.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace vellumix::color {

namespace {

// Tones 50..59 are too light for white text and too dark for black text at 4.5:1.
bool inAwkwardZone(double tone)
{
    return 50.0 <= tone && tone < 60.0;
}

// Rounds halves up like the reference arithmetic, so T59.5 counts as 60.
double roundTone(double tone)
{
    return std::floor(tone + 0.5);
}

} // namespace

DynamicColor::DynamicColor(Definition definition)
    : m_definition(std::move(definition))
{
    // One without the other is refused here, since contrastRatio() dereferences the curve
    // unchecked. The message reads m_definition because the parameter has already been moved from.
    if (bool(m_definition.background) != m_definition.contrastCurve.has_value())
        throw std::logic_error("colour role " + m_definition.name + " needs both a background and a contrast curve");
}

uint32_t DynamicColor::argb(const DynamicScheme &scheme) const
{
    return m_definition.palette(scheme).tone(tone(scheme));
}

double DynamicColor::tone(const DynamicScheme &scheme) const
{
    return m_definition.toneDeltaPair ? pairTone(scheme) : singleTone(scheme);
}

double DynamicColor::contrastRatio(const DynamicScheme &scheme) const
{
    return m_definition.contrastCurve->at(scheme.contrastLevel());
}

// Both roles of a pair run this same calculation and each returns its own half, so the results
// agree. The role needs a background, and both partners need a contrast curve.
double DynamicColor::pairTone(const DynamicScheme &scheme) const
{
    const ToneDeltaPair pair = m_definition.toneDeltaPair(scheme);
    const bool decreasingContrast = scheme.contrastLevel() < 0.0;
    const double bgTone = m_definition.background(scheme).tone(scheme);

    const bool aIsNearer = pair.polarity == TonePolarity::Nearer
                           || (pair.polarity == TonePolarity::Lighter && !scheme.isDark())
                           || (pair.polarity == TonePolarity::Darker && scheme.isDark());
    const DynamicColor &nearer = aIsNearer ? *pair.roleA : *pair.roleB;
    const DynamicColor &farther = aIsNearer ? *pair.roleB : *pair.roleA;
    // Roles are matched by name, so the two roles of a pair must be named differently.
    const bool amNearer = m_definition.name == nearer.name();
    const double expansionDir = scheme.isDark() ? 1.0 : -1.0;

    // First each on its own: a tone that already has enough contrast stays.
    const double nContrast = nearer.contrastRatio(scheme);
    const double fContrast = farther.contrastRatio(scheme);
    // preferredTone() and not tone(): a partner that declares the same pair would come back here
    // without end.
    const double nInitial = nearer.preferredTone(scheme);
    const double fInitial = farther.preferredTone(scheme);
    double nTone = Contrast::ratioOfTones(bgTone, nInitial) >= nContrast ? nInitial : foregroundTone(bgTone, nContrast);
    double fTone = Contrast::ratioOfTones(bgTone, fInitial) >= fContrast ? fInitial : foregroundTone(bgTone, fContrast);
    if (decreasingContrast) {
        // At a negative contrast level even a sufficient tone is recomputed, to bring it down to
        // the ratio asked for.
        nTone = foregroundTone(bgTone, nContrast);
        fTone = foregroundTone(bgTone, fContrast);
    }

    // Then the delta: push the farther one out, and if the tone range ends first, pull the nearer one in.
    if ((fTone - nTone) * expansionDir < pair.delta) {
        // With delta 10 in a dark scheme, 75 and 80 become 75 and 85, while 95 and 98 become 90
        // and 100 because the clamp stops the farther tone.
        fTone = std::clamp(nTone + pair.delta * expansionDir, 0.0, 100.0);
        if ((fTone - nTone) * expansionDir < pair.delta)
            nTone = std::clamp(fTone - pair.delta * expansionDir, 0.0, 100.0);
    }

    // The nearer tone leaves the band in the direction of expansion and the farther one keeps at
    // least delta from it: with delta 10, dark 55 and 65 become 60 and 70.
    const auto moveBothOutOfAwkwardZone = [&] {
        if (expansionDir > 0.0) {
            nTone = 60.0;
            fTone = std::max(fTone, nTone + pair.delta * expansionDir);
        } else {
            nTone = 49.0;
            fTone = std::min(fTone, nTone + pair.delta * expansionDir);
        }
    };
    if (inAwkwardZone(nTone)) {
        moveBothOutOfAwkwardZone();
    } else if (inAwkwardZone(fTone)) {
        if (pair.stayTogether)
            moveBothOutOfAwkwardZone();
        else
            fTone = expansionDir > 0.0 ? 60.0 : 49.0;
    }
    return amNearer ? nTone : fTone;
}

double DynamicColor::singleTone(const DynamicScheme &scheme) const
{
    double answer = m_definition.tone(scheme);
    if (!m_definition.background)
        return answer;

    const double bgTone = m_definition.background(scheme).tone(scheme);
    const double desiredRatio = contrastRatio(scheme);
    if (Contrast::ratioOfTones(bgTone, answer) < desiredRatio)
        answer = foregroundTone(bgTone, desiredRatio);
    if (scheme.contrastLevel() < 0.0)
        answer = foregroundTone(bgTone, desiredRatio);

    // 49 is taken if it reaches the ratio, otherwise 60 without a further check.
    if (m_definition.isBackground && inAwkwardZone(answer))
        answer = Contrast::ratioOfTones(49.0, bgTone) >= desiredRatio ? 49.0 : 60.0;
    return answer;
}

double DynamicColor::foregroundTone(double bgTone, double ratio)
{
    const double lighterTone = Contrast::lighterUnsafe(bgTone, ratio);
    const double darkerTone = Contrast::darkerUnsafe(bgTone, ratio);
    const double lighterRatio = Contrast::ratioOfTones(lighterTone, bgTone);
    const double darkerRatio = Contrast::ratioOfTones(darkerTone, bgTone);

    // The favoured side wins as soon as it reaches the ratio, even if the other side has more
    // contrast. On tone 40 with ratio 7, white gives about 6.5 and black about 3.3, so both fall
    // short and light wins as the closer.
    if (tonePrefersLightForeground(bgTone)) {
        // When neither side can reach a high ratio and both fall short about equally, stay light rather
        // than flipping to a dark foreground.
        const bool negligibleDifference =
            std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighterTone
                                                                                            : darkerTone;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darkerTone : lighterTone;
}

bool DynamicColor::tonePrefersLightForeground(double tone)
{
    return roundTone(tone) < 60.0;
}

} // namespace vellumix::color
