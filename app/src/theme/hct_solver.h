#pragma once

#include <cstdint>

namespace vellumix::color {

// Finds the sRGB colour for an HCT hue, chroma and tone. When the requested chroma is out of gamut the
// result keeps hue and tone and gives the most chroma sRGB allows, which is what tonal palettes rely on.
class HctSolver final {
public:
    HctSolver() = delete;

    static uint32_t solveToArgb(double hueDegrees, double chroma, double lstar);
};

} // namespace vellumix::color
