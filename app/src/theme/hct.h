#pragma once

#include <cstdint>

namespace vellumix::color {

// A colour in HCT: CAM16 hue and chroma with L* as tone. Always backed by a real sRGB colour, so hue and
// chroma are those the colour actually has, which may be less chroma than was asked for.
class Hct final {
public:
    static Hct fromArgb(uint32_t argb);
    static Hct from(double hue, double chroma, double tone);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    double tone() const { return m_tone; }
    uint32_t toArgb() const { return m_argb; }

private:
    explicit Hct(uint32_t argb);

    double m_hue = 0.0;
    double m_chroma = 0.0;
    double m_tone = 0.0;
    uint32_t m_argb = 0;
};

} // namespace vellumix::color
