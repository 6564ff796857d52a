#pragma once

#include "theme/contrast_curve.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vellumix::color {

class DynamicColor;
class DynamicScheme;
class TonalPalette;

enum class TonePolarity { Darker, Lighter, Nearer, Farther };

// Two roles that must stay `delta` tones apart, e.g. a container and its accent. `polarity` says which
// of the two sits nearer to the background; with `stayTogether` both leave the 50-59 band together.
struct ToneDeltaPair {
    const DynamicColor *roleA = nullptr;
    const DynamicColor *roleB = nullptr;
    double delta = 0.0;
    TonePolarity polarity = TonePolarity::Nearer;
    bool stayTogether = false;
};

// A colour role: a palette, a preferred tone, and the contrast it owes its background. The tone it
// finally takes is resolved against a scheme.
class DynamicColor final {
public:
    using PaletteFn = std::function<const TonalPalette &(const DynamicScheme &)>;
    using ToneFn = std::function<double(const DynamicScheme &)>;
    using ColorFn = std::function<const DynamicColor &(const DynamicScheme &)>;
    using PairFn = std::function<ToneDeltaPair(const DynamicScheme &)>;

    struct Definition {
        std::string name;
        PaletteFn palette;
        ToneFn tone;
        bool isBackground = false;
        ColorFn background = {};
        std::optional<ContrastCurve> contrastCurve = {};
        PairFn toneDeltaPair = {};
    };

    explicit DynamicColor(Definition definition);

    const std::string &name() const { return m_definition.name; }
    uint32_t argb(const DynamicScheme &scheme) const;
    // The tone after contrast and tone-delta adjustments.
    double tone(const DynamicScheme &scheme) const;
    // The tone the role asks for before any adjustment.
    double preferredTone(const DynamicScheme &scheme) const { return m_definition.tone(scheme); }

    // The tone nearest to reaching `ratio` against `bgTone`, on the side the background favours.
    static double foregroundTone(double bgTone, double ratio);
    static bool tonePrefersLightForeground(double tone);

private:
    double pairTone(const DynamicScheme &scheme) const;
    double singleTone(const DynamicScheme &scheme) const;
    double contrastRatio(const DynamicScheme &scheme) const;

    Definition m_definition;
};

} // namespace vellumix::color
