/*
 * Takes a packed sRGB colour through linear light, XYZ and adapted cone responses to hue, chroma
 * and lightness `j`. The cone responses are combined into two opponent axes, whose angle is the
 * hue and whose length feeds the chroma. Everything that depends on the surroundings comes from
 * the shared standard `ViewingConditions`.
 */
#include "theme/cam16.h"

#include "theme/color_utils.h"
#include "theme/viewing_conditions.h"

#include <cmath>

namespace vellumix::color {

namespace {

// Compresses a cone response towards a limit of 400. The power is taken of the magnitude and the
// sign put back, because a negative base with exponent 0.42 would give NaN.
double adapt(double component, double fl)
{
    const double factor = std::pow(fl * std::abs(component) / 100.0, 0.42);
    return signum(component) * 400.0 * factor / (factor + 27.13);
}

} // namespace

Cam16 Cam16::fromArgb(uint32_t argb)
{
    const ViewingConditions &vc = ViewingConditions::standard();
    const double redL = linearized(int(argb >> 16 & 255));
    const double greenL = linearized(int(argb >> 8 & 255));
    const double blueL = linearized(int(argb & 255));
    // The same coefficients as `kSrgbToXyz` in color_utils.cpp; the two must stay equal, or tones
    // and hues would rest on different XYZ values.
    const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
    const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
    const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;

    const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
    const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
    const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;

    const double rA = adapt(vc.rgbD[0] * rC, vc.fl);
    const double gA = adapt(vc.rgbD[1] * gC, vc.fl);
    const double bA = adapt(vc.rgbD[2] * bC, vc.fl);

    // Equal responses cancel out on both axes: 11 - 12 + 1 and 1 + 1 - 2 are 0, so such a colour
    // gets no chroma.
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
    const double atanDegrees = std::atan2(b, a) * 180.0 / kPi;
    // atan2 answers in -180..180; -90 becomes 270.
    const double hue = atanDegrees < 0.0 ? atanDegrees + 360.0
                       : atanDegrees >= 360.0 ? atanDegrees - 360.0
                                              : atanDegrees;

    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    // The eccentricity is computed on a hue circle starting at 20.14, so a hue of 10 counts as
    // 370.
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = (50000.0 / 13.0) * eHue * vc.nc * vc.ncb;
    // The 0.305 keeps the divisor above zero for black, where `u` is 0.
    const double t = p1 * std::sqrt(a * a + b * b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);

    Cam16 cam;
    cam.hue = hue;
    cam.chroma = alpha * std::sqrt(j / 100.0);
    cam.j = j;
    return cam;
}

} // namespace vellumix::color
