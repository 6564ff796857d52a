#pragma once

#include "theme/dynamic_color.h"

namespace vellumix::color {

// The Material 3 colour roles (2021 colour rules) as used by the tonal-spot variant.
class MaterialDynamicColors final {
public:
    MaterialDynamicColors() = delete;

    static const DynamicColor &surface();
    static const DynamicColor &surfaceDim();
    static const DynamicColor &surfaceBright();
    static const DynamicColor &surfaceContainerLowest();
    static const DynamicColor &surfaceContainerLow();
    static const DynamicColor &surfaceContainer();
    static const DynamicColor &surfaceContainerHigh();
    static const DynamicColor &surfaceContainerHighest();
    static const DynamicColor &onSurface();
    static const DynamicColor &surfaceVariant();
    static const DynamicColor &onSurfaceVariant();
    static const DynamicColor &inverseSurface();
    static const DynamicColor &inverseOnSurface();
    static const DynamicColor &outline();
    static const DynamicColor &outlineVariant();
    static const DynamicColor &shadow();
    static const DynamicColor &scrim();
    static const DynamicColor &surfaceTint();

    static const DynamicColor &primary();
    static const DynamicColor &onPrimary();
    static const DynamicColor &primaryContainer();
    static const DynamicColor &onPrimaryContainer();
    static const DynamicColor &inversePrimary();
    static const DynamicColor &secondary();
    static const DynamicColor &onSecondary();
    static const DynamicColor &secondaryContainer();
    static const DynamicColor &onSecondaryContainer();
    static const DynamicColor &tertiary();
    static const DynamicColor &onTertiary();
    static const DynamicColor &tertiaryContainer();
    static const DynamicColor &onTertiaryContainer();
    static const DynamicColor &error();
    static const DynamicColor &onError();
    static const DynamicColor &errorContainer();
    static const DynamicColor &onErrorContainer();

    // The surface that accents and text are judged against: the brightest in dark mode, the dimmest in
    // light mode, so contrast holds on every surface.
    static const DynamicColor &highestSurface(const DynamicScheme &scheme);
};

} // namespace vellumix::color
