/*
 * Reads a value off four anchors by finding the segment that holds the level and blending its two
 * ends; levels beyond the outer anchors keep the outer values.
 */
#include "theme/contrast_curve.h"

namespace vellumix::color {

namespace {

double lerp(double start, double stop, double amount)
{
    return (1.0 - amount) * start + amount * stop;
}

} // namespace

double ContrastCurve::at(double contrastLevel) const
{
    if (contrastLevel <= -1.0)
        return m_low;
    if (contrastLevel < 0.0)
        return lerp(m_low, m_normal, contrastLevel + 1.0);
    // Level 0.25 lies halfway, so anchors 3 and 5 give 4.
    if (contrastLevel < 0.5)
        return lerp(m_normal, m_medium, contrastLevel / 0.5);
    if (contrastLevel < 1.0)
        return lerp(m_medium, m_high, (contrastLevel - 0.5) / 0.5);
    return m_high;
}

} // namespace vellumix::color
