/*
 * Measures contrast on luminance Y and searches on tones, converting with `yFromLstar` and
 * `lstarFromY`. `lighter` and `darker` solve the ratio formula for the unknown Y and report
 * failure as -1, which cannot be mistaken for a tone; the `Unsafe` variants turn that into white
 * or black.
 */
#include "theme/contrast.h"

#include "theme/color_utils.h"

#include <algorithm>
#include <cmath>

namespace vellumix::color {

double Contrast::ratioOfTones(double toneA, double toneB)
{
    return ratioOfYs(yFromLstar(std::clamp(toneA, 0.0, 100.0)), yFromLstar(std::clamp(toneB, 0.0, 100.0)));
}

// The order of the arguments does not matter. Equal values give 1, and 100 against 0 gives 105 / 5
// = 21.
double Contrast::ratioOfYs(double y1, double y2)
{
    const double lighterY = y1 > y2 ? y1 : y2;
    const double darkerY = lighterY == y2 ? y1 : y2;
    return (lighterY + 5.0) / (darkerY + 5.0);
}

// Both directions step 0.4 further than the exact answer: the colour is later gamut-mapped at that tone,
// and the margin keeps the ratio after rounding to 8-bit channels.
double Contrast::lighter(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double darkY = yFromLstar(tone);
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04)
        return -1.0;
    const double result = lstarFromY(lightY) + 0.4;
    // Tone 50 has Y of about 18.4: ratio 3 needs Y 65.3 and gives tone 85, while 4.5 needs Y
    // 100.4, beyond white, and gives -1.
    return result < 0.0 || result > 100.0 ? -1.0 : result;
}

double Contrast::darker(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double lightY = yFromLstar(tone);
    const double darkY = (lightY + 5.0) / ratio - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04)
        return -1.0;
    // A ratio out of reach makes `darkY` negative, hence the tone too, and the range check answers
    // -1.
    const double result = lstarFromY(darkY) - 0.4;
    return result < 0.0 || result > 100.0 ? -1.0 : result;
}

double Contrast::lighterUnsafe(double tone, double ratio)
{
    const double safe = lighter(tone, ratio);
    return safe < 0.0 ? 100.0 : safe;
}

double Contrast::darkerUnsafe(double tone, double ratio)
{
    const double safe = darker(tone, ratio);
    return safe < 0.0 ? 0.0 : safe;
}

} // namespace vellumix::color
