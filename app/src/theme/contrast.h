#pragma once

namespace vellumix::color {

// WCAG contrast between tones (L*), and the tones that reach a given contrast ratio.
class Contrast final {
public:
    Contrast() = delete;

    // 1..21; tones outside 0..100 are clamped.
    static double ratioOfTones(double toneA, double toneB);
    static double ratioOfYs(double y1, double y2);
    // A tone at least as light (dark) as `tone` with the ratio, or -1 when none exists.
    static double lighter(double tone, double ratio);
    static double darker(double tone, double ratio);
    // As above, but 100 (0) when the ratio cannot be reached.
    static double lighterUnsafe(double tone, double ratio);
    static double darkerUnsafe(double tone, double ratio);
};

} // namespace vellumix::color
