#pragma once

#include <cstdint>

namespace vellumix::color {

// The CAM16 appearance of an sRGB colour under the standard viewing conditions. Only what HCT needs.
struct Cam16 {
    double hue = 0.0;
    double chroma = 0.0;
    double j = 0.0;

    static Cam16 fromArgb(uint32_t argb);
};

} // namespace vellumix::color
