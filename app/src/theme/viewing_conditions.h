#pragma once

#include "theme/color_utils.h"

namespace vellumix::color {

// The CAM16 terms that depend only on the viewing environment. Colours in this app are judged under the
// sRGB-like default: D65 white, 200 lux adapting field, mid-grey background, average surround.
struct ViewingConditions {
    double n = 0.0;
    double aw = 0.0;
    double nbb = 0.0;
    double ncb = 0.0;
    double c = 0.0;
    double nc = 0.0;
    Vec3 rgbD{};
    double fl = 0.0;
    double flRoot = 0.0;
    double z = 0.0;

    static const ViewingConditions &standard();
};

} // namespace vellumix::color
