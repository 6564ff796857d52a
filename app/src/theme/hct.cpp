/*
 * Builds HCT colours from a packed ARGB value, given or solved for, and measures hue, chroma and
 * tone back from that value.
 */
#include "theme/hct.h"

#include "theme/cam16.h"
#include "theme/color_utils.h"
#include "theme/hct_solver.h"

namespace vellumix::color {

Hct::Hct(uint32_t argb)
    : m_argb(argb)
{
    const Cam16 cam = Cam16::fromArgb(argb);
    m_hue = cam.hue;
    m_chroma = cam.chroma;
    m_tone = lstarFromArgb(argb);
}

Hct Hct::fromArgb(uint32_t argb)
{
    return Hct(argb);
}

Hct Hct::from(double hue, double chroma, double tone)
{
    return Hct(HctSolver::solveToArgb(hue, chroma, tone));
}

} // namespace vellumix::color
