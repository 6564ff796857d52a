/*
 * Converts between packed ARGB, linear RGB, XYZ and L*. Linear RGB on a 0..100 scale is the hub:
 * `linearized` and `delinearized` lead into and out of it channel by channel, and the matrices
 * link it to XYZ. L* depends on Y alone, through `labF` and its inverse `labInvf`.
 */
#include "theme/color_utils.h"

#include <algorithm>
#include <cmath>

namespace vellumix::color {

namespace {

constexpr Mat3 kSrgbToXyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};

// Inverse of `kSrgbToXyz`; change one and the other must follow, or colours drift on a round trip.
constexpr Mat3 kXyzToSrgb{{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};

// Where the cube root gives way to a straight line. Both branches of `labF` meet here: kappa times
// epsilon is 8, and (8 + 16) / 116 is 6/29, the cube root of 216/24389.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

double labF(double t)
{
    return t > kEpsilon ? std::pow(t, 1.0 / 3.0) : (kKappa * t + 16.0) / 116.0;
}

double labInvf(double ft)
{
    const double ft3 = ft * ft * ft;
    return ft3 > kEpsilon ? ft3 : (116.0 * ft - 16.0) / kKappa;
}

} // namespace

// Despite its name, `row` acts as a column vector: each result is one matrix row times the vector.
Vec3 multiply(const Vec3 &row, const Mat3 &m)
{
    return {
        row[0] * m[0][0] + row[1] * m[0][1] + row[2] * m[0][2],
        row[0] * m[1][0] + row[1] * m[1][1] + row[2] * m[1][2],
        row[0] * m[2][0] + row[1] * m[2][1] + row[2] * m[2][2],
    };
}

double sanitizeDegrees(double degrees)
{
    // fmod keeps the sign, so -30 stays -30 here and becomes 330 below, while 725 becomes 5.
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0.0 ? degrees + 360.0 : degrees;
}

double signum(double value)
{
    return value < 0.0 ? -1.0 : (value == 0.0 ? 0.0 : 1.0);
}

// Differs from std::round for negative halves: -2.5 gives -2, not -3.
double roundHalfUp(double value)
{
    return std::floor(value + 0.5);
}

uint32_t argbFromRgb(int red, int green, int blue)
{
    // Alpha is set to opaque. The masks wrap rather than clamp, so 256 would become 0.
    return 0xFF000000u | (uint32_t(red & 255) << 16) | (uint32_t(green & 255) << 8) | uint32_t(blue & 255);
}

uint32_t argbFromLinrgb(const Vec3 &linrgb)
{
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

uint32_t argbFromXyz(double x, double y, double z)
{
    const Vec3 linear = multiply({x, y, z}, kXyzToSrgb);
    return argbFromLinrgb(linear);
}

// A grey has Y equal to its linear channel value, so no matrix is needed: L* 50 gives Y of about
// 18.4 and channels of 119.
uint32_t argbFromLstar(double lstar)
{
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

double lstarFromArgb(uint32_t argb)
{
    // The alpha byte is ignored.
    const Vec3 linear{linearized(int(argb >> 16 & 255)), linearized(int(argb >> 8 & 255)), linearized(int(argb & 255))};
    const double y = multiply(linear, kSrgbToXyz)[1];
    return 116.0 * labF(y / 100.0) - 16.0;
}

double yFromLstar(double lstar)
{
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromY(double y)
{
    return labF(y / 100.0) * 116.0 - 16.0;
}

double linearized(int component)
{
    const double normalized = component / 255.0;
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

int delinearized(double linear)
{
    const double normalized = linear / 100.0;
    const double encoded = normalized <= 0.0031308 ? normalized * 12.92
                                                   : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    // Colours outside the sRGB gamut end at the nearest channel limit: a linear 120 gives 255, a
    // negative value 0.
    return std::clamp(int(roundHalfUp(encoded * 255.0)), 0, 255);
}

} // namespace vellumix::color
