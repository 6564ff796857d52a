/*
 * Turns one seed colour into a filled MaterialScheme. The seed becomes an HCT colour, from which a
 * tonal-spot DynamicScheme is built once; each role definition in MaterialDynamicColors is then
 * evaluated against that scheme and its ARGB result stored in the field of the same name. Sharing
 * one scheme is what makes the roles fit together, since seed, brightness and contrast are then
 * the same for all of them.
 */
#include "theme/material_scheme.h"

#include "theme/dynamic_scheme.h"
#include "theme/hct.h"
#include "theme/material_dynamic_colors.h"

using vellumix::color::DynamicScheme;
using vellumix::color::Hct;
using Colors = vellumix::color::MaterialDynamicColors;

// Seeds 0x002F7DFF and 0xFF2F7DFF give the same scheme, as the OR forces the top byte to FF before
// the conversion. The contrast level is fixed at 0.0, so callers vary only the seed and the
// brightness.
MaterialScheme MaterialScheme::fromSeed(uint32_t seedArgb, bool dark)
{
    // The seed's alpha carries no meaning for the scheme.
    const DynamicScheme scheme = DynamicScheme::tonalSpot(Hct::fromArgb(seedArgb | 0xFF000000u), dark, 0.0);

    MaterialScheme s;
    // A role left out of these assignments would keep its initial 0, which is fully transparent
    // black.
    s.primary = Colors::primary().argb(scheme);
    s.onPrimary = Colors::onPrimary().argb(scheme);
    s.primaryContainer = Colors::primaryContainer().argb(scheme);
    s.onPrimaryContainer = Colors::onPrimaryContainer().argb(scheme);
    s.secondary = Colors::secondary().argb(scheme);
    s.onSecondary = Colors::onSecondary().argb(scheme);
    s.secondaryContainer = Colors::secondaryContainer().argb(scheme);
    s.onSecondaryContainer = Colors::onSecondaryContainer().argb(scheme);
    s.tertiary = Colors::tertiary().argb(scheme);
    s.onTertiary = Colors::onTertiary().argb(scheme);
    s.tertiaryContainer = Colors::tertiaryContainer().argb(scheme);
    s.onTertiaryContainer = Colors::onTertiaryContainer().argb(scheme);
    s.error = Colors::error().argb(scheme);
    s.onError = Colors::onError().argb(scheme);
    s.errorContainer = Colors::errorContainer().argb(scheme);
    s.onErrorContainer = Colors::onErrorContainer().argb(scheme);
    s.surface = Colors::surface().argb(scheme);
    s.onSurface = Colors::onSurface().argb(scheme);
    s.surfaceVariant = Colors::surfaceVariant().argb(scheme);
    s.onSurfaceVariant = Colors::onSurfaceVariant().argb(scheme);
    s.surfaceDim = Colors::surfaceDim().argb(scheme);
    s.surfaceBright = Colors::surfaceBright().argb(scheme);
    s.surfaceContainerLowest = Colors::surfaceContainerLowest().argb(scheme);
    s.surfaceContainerLow = Colors::surfaceContainerLow().argb(scheme);
    s.surfaceContainer = Colors::surfaceContainer().argb(scheme);
    s.surfaceContainerHigh = Colors::surfaceContainerHigh().argb(scheme);
    s.surfaceContainerHighest = Colors::surfaceContainerHighest().argb(scheme);
    s.outline = Colors::outline().argb(scheme);
    s.outlineVariant = Colors::outlineVariant().argb(scheme);
    s.inverseSurface = Colors::inverseSurface().argb(scheme);
    s.inverseOnSurface = Colors::inverseOnSurface().argb(scheme);
    s.inversePrimary = Colors::inversePrimary().argb(scheme);
    s.shadow = Colors::shadow().argb(scheme);
    s.scrim = Colors::scrim().argb(scheme);
    s.surfaceTint = Colors::surfaceTint().argb(scheme);
    return s;
}
