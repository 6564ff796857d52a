/*
 * A plain value type that carries the computed colour roles from fromSeed() to whoever reads them,
 * with no link back to the seed or the brightness they were made for.
 */
#pragma once

#include <cstdint>

// A Material 3 colour scheme (tonal-spot variant, standard contrast) made from one seed colour.
// Every role is an opaque ARGB value.
struct MaterialScheme {
    // Zero is only the state before fromSeed() fills the fields. VellumixTheme's role table points
    // at them through uint32_t member pointers, so a field of another type could not be listed
    // there.
    uint32_t primary = 0;
    uint32_t onPrimary = 0;
    uint32_t primaryContainer = 0;
    uint32_t onPrimaryContainer = 0;
    uint32_t secondary = 0;
    uint32_t onSecondary = 0;
    uint32_t secondaryContainer = 0;
    uint32_t onSecondaryContainer = 0;
    uint32_t tertiary = 0;
    uint32_t onTertiary = 0;
    uint32_t tertiaryContainer = 0;
    uint32_t onTertiaryContainer = 0;
    uint32_t error = 0;
    uint32_t onError = 0;
    uint32_t errorContainer = 0;
    uint32_t onErrorContainer = 0;
    uint32_t surface = 0;
    uint32_t onSurface = 0;
    uint32_t surfaceVariant = 0;
    uint32_t onSurfaceVariant = 0;
    uint32_t surfaceDim = 0;
    uint32_t surfaceBright = 0;
    uint32_t surfaceContainerLowest = 0;
    uint32_t surfaceContainerLow = 0;
    uint32_t surfaceContainer = 0;
    uint32_t surfaceContainerHigh = 0;
    uint32_t surfaceContainerHighest = 0;
    uint32_t outline = 0;
    uint32_t outlineVariant = 0;
    uint32_t inverseSurface = 0;
    uint32_t inverseOnSurface = 0;
    uint32_t inversePrimary = 0;
    uint32_t shadow = 0;
    uint32_t scrim = 0;
    uint32_t surfaceTint = 0;

    static MaterialScheme fromSeed(uint32_t seedArgb, bool dark);
};
