#include "theme/material_scheme.h"

// Placeholder until the tonal palettes land: greys only.
MaterialScheme MaterialScheme::fromSeed(uint32_t seedArgb, bool dark)
{
    MaterialScheme s;
    const uint32_t fg = dark ? 0xFFE2E2E9u : 0xFF1A1B20u;
    const uint32_t bg = dark ? 0xFF121318u : 0xFFFAF8FFu;
    s.primary = s.surfaceTint = s.inversePrimary = seedArgb | 0xFF000000u;
    s.onPrimary = s.onSecondary = s.onTertiary = s.onError = 0xFFFFFFFFu;
    s.surface = s.surfaceBright = s.surfaceDim = s.surfaceContainerLowest = s.surfaceContainerLow = bg;
    s.surfaceContainer = s.surfaceContainerHigh = s.surfaceContainerHighest = s.surfaceVariant = bg;
    s.onSurface = s.onSurfaceVariant = s.onPrimaryContainer = s.onSecondaryContainer = fg;
    s.onTertiaryContainer = s.onErrorContainer = s.inverseSurface = s.outline = s.outlineVariant = fg;
    s.secondary = s.tertiary = s.primaryContainer = s.secondaryContainer = s.tertiaryContainer = s.primary;
    s.error = 0xFFBA1A1Au;
    s.errorContainer = 0xFFFFDAD6u;
    s.inverseOnSurface = bg;
    s.shadow = s.scrim = 0xFF000000u;
    return s;
}
