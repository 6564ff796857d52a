#pragma once

#include <array>
#include <cstdint>

// Colour-space conversions shared by the CAM16/HCT code. Numbers follow the sRGB and CIE L*a*b*
// definitions; channel values are 0..255, linear values 0..100.
namespace vellumix::color {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = 3.14159265358979323846;

Vec3 multiply(const Vec3 &row, const Mat3 &matrix);
double sanitizeDegrees(double degrees);
double signum(double value);
// Rounds halves up, as the scheme's reference arithmetic does.
double roundHalfUp(double value);

uint32_t argbFromRgb(int red, int green, int blue);
uint32_t argbFromLinrgb(const Vec3 &linrgb);
uint32_t argbFromXyz(double x, double y, double z);
uint32_t argbFromLstar(double lstar);
double lstarFromArgb(uint32_t argb);
double yFromLstar(double lstar);
double lstarFromY(double y);
double linearized(int component);
int delinearized(double linear);

} // namespace vellumix::color
