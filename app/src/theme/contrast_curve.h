#pragma once

namespace vellumix::color {

// A value (usually a contrast ratio) that follows the contrast level: the four anchors belong to the
// levels -1, 0, 0.5 and 1, with straight lines between them.
class ContrastCurve final {
public:
    constexpr ContrastCurve(double low, double normal, double medium, double high)
        : m_low(low), m_normal(normal), m_medium(medium), m_high(high)
    {
    }

    double at(double contrastLevel) const;

private:
    double m_low;
    double m_normal;
    double m_medium;
    double m_high;
};

} // namespace vellumix::color
