/*
 * Defines the colour roles as data: each getter owns a function-local static DynamicColor, built
 * on first use and alive until the program ends. A definition holds functions that are run against
 * a scheme only when a tone is resolved, so one set of roles serves light, dark and every contrast
 * level. Plain surfaces have no background and end the chain; text, outlines and accents name a
 * background role and the contrast they owe it. The four accent groups are made from one template,
 * whose roles refer to each other through accentRoles().
 */
#include "theme/material_dynamic_colors.h"

#include "theme/dynamic_scheme.h"
#include "theme/tonal_palette.h"

#include <string>

namespace vellumix::color {

namespace {

using Definition = DynamicColor::Definition;

const TonalPalette &neutral(const DynamicScheme &s)
{
    return s.neutralPalette();
}

const TonalPalette &neutralVariant(const DynamicScheme &s)
{
    return s.neutralVariantPalette();
}

const TonalPalette &primaryPalette(const DynamicScheme &s)
{
    return s.primaryPalette();
}

// Mind the argument order, dark first and then light; byModeAndContrast() keeps to it too.
DynamicColor::ToneFn byMode(double dark, double light)
{
    return [dark, light](const DynamicScheme &s) { return s.isDark() ? dark : light; };
}

// The curves are captured by value, so the returned function does not depend on the caller's
// arguments staying alive.
DynamicColor::ToneFn byModeAndContrast(ContrastCurve dark, ContrastCurve light)
{
    return [dark, light](const DynamicScheme &s) {
        return (s.isDark() ? dark : light).at(s.contrastLevel());
    };
}

DynamicColor::ToneFn fixed(double tone)
{
    return [tone](const DynamicScheme &) { return tone; };
}

// Gives highestSurface() the signature of a ColorFn, so the background is chosen per scheme and
// not when the role is built.
const DynamicColor &highest(const DynamicScheme &s)
{
    return MaterialDynamicColors::highestSurface(s);
}

// Takes the getter and not the colour, which puts off building the other role until a tone is
// resolved. The explicit reference return type matters: without it the lambda would return a copy,
// and the ColorFn would refer to a temporary.
DynamicColor::ColorFn role(const DynamicColor &(*getter)())
{
    return [getter](const DynamicScheme &) -> const DynamicColor & { return getter(); };
}

// Primary, secondary, tertiary and error share one shape: an accent, its container (kept 10 tones apart,
// the container nearer the surface), and text on each.
enum class Accent { Primary, Secondary, Tertiary, Error };

struct AccentRoles {
    DynamicColor accent;
    DynamicColor onAccent;
    DynamicColor container;
    DynamicColor onContainer;
};

// Declared ahead because the lambdas in makeAccentRoles() call it, while it calls
// makeAccentRoles() to fill its statics.
const AccentRoles &accentRoles(Accent which);

// The lambdas capture only the enum value and look the group up when they run. Calling
// accentRoles() directly in this function would re-enter the initialisation of the static being
// built, and pointers to roles made here would not point at the stored ones.
AccentRoles makeAccentRoles(Accent which, const std::string &name)
{
    const DynamicColor::PaletteFn palette = [which](const DynamicScheme &s) -> const TonalPalette & {
        switch (which) {
        case Accent::Primary: return s.primaryPalette();
        case Accent::Secondary: return s.secondaryPalette();
        case Accent::Tertiary: return s.tertiaryPalette();
        case Accent::Error: break;
        }
        return s.errorPalette();
    };
    // Accent and container share this pair, so either can be resolved first. With Nearer, roleA is
    // the one closer to the surface, which makes the order of the two pointers significant.
    const DynamicColor::PairFn pair = [which](const DynamicScheme &) {
        const AccentRoles &roles = accentRoles(which);
        return ToneDeltaPair{&roles.container, &roles.accent, 10.0, TonePolarity::Nearer, false};
    };
    // The container's curve starts at ratio 1, which any two tones meet, so there contrast alone
    // does not push it off its preferred 30 or 90. The accent owes the surface more and moves
    // sooner. Text is measured against its own accent or container after that role has been
    // adjusted, not against the surface.
    return AccentRoles{
        DynamicColor(Definition{name, palette, byMode(80, 40), true, highest, ContrastCurve(3, 4.5, 7, 7), pair}),
        DynamicColor(Definition{"on_" + name, palette, byMode(20, 100), false,
                          [which](const DynamicScheme &) -> const DynamicColor & { return accentRoles(which).accent; },
                          ContrastCurve(4.5, 7, 11, 21)}),
        DynamicColor(Definition{name + "_container", palette, byMode(30, 90), true, highest,
                                ContrastCurve(1, 1, 3, 4.5), pair}),
        DynamicColor(Definition{"on_" + name + "_container", palette, byMode(90, 30), false,
                          [which](const DynamicScheme &) -> const DynamicColor & {
                              return accentRoles(which).container;
                          },
                          ContrastCurve(3, 4.5, 7, 11)}),
    };
}

// The first call builds all four groups, whichever one is asked for. The references returned stay
// valid, which the pointers in ToneDeltaPair rely on.
const AccentRoles &accentRoles(Accent which)
{
    static const AccentRoles primary = makeAccentRoles(Accent::Primary, "primary");
    static const AccentRoles secondary = makeAccentRoles(Accent::Secondary, "secondary");
    static const AccentRoles tertiary = makeAccentRoles(Accent::Tertiary, "tertiary");
    static const AccentRoles error = makeAccentRoles(Accent::Error, "error");
    switch (which) {
    case Accent::Primary: return primary;
    case Accent::Secondary: return secondary;
    case Accent::Tertiary: return tertiary;
    case Accent::Error: break;
    }
    return error;
}

// With no background, singleTone() returns the given tone as it is: neither the contrast step nor
// the 50-59 rule touches a surface.
DynamicColor surfaceRole(const std::string &name, DynamicColor::ToneFn tone)
{
    return DynamicColor(Definition{name, neutral, std::move(tone), true});
}

} // namespace

const DynamicColor &MaterialDynamicColors::surface()
{
    static const DynamicColor color = surfaceRole("surface", byMode(6, 98));
    return color;
}

// Only the light scheme follows the contrast level, from 87 down to 75; dark stays at 6, the same
// as surface. surfaceBright() mirrors this, with the curve on the dark side.
const DynamicColor &MaterialDynamicColors::surfaceDim()
{
    static const DynamicColor color = DynamicColor(Definition{"surface_dim", neutral, [](const DynamicScheme &s) {
        return s.isDark() ? 6.0 : ContrastCurve(87, 87, 80, 75).at(s.contrastLevel());
    }, true});
    return color;
}

const DynamicColor &MaterialDynamicColors::surfaceBright()
{
    static const DynamicColor color = DynamicColor(Definition{"surface_bright", neutral, [](const DynamicScheme &s) {
        return s.isDark() ? ContrastCurve(24, 24, 29, 34).at(s.contrastLevel()) : 98.0;
    }, true});
    return color;
}

// Moves away from the other containers as contrast rises: in dark it goes from 4 to 0 while they
// get lighter, and in light it is already at 100.
const DynamicColor &MaterialDynamicColors::surfaceContainerLowest()
{
    static const DynamicColor color = DynamicColor(Definition{"surface_container_lowest", neutral,
        [](const DynamicScheme &s) { return s.isDark() ? ContrastCurve(4, 4, 2, 0).at(s.contrastLevel()) : 100.0; },
        true});
    return color;
}

const DynamicColor &MaterialDynamicColors::surfaceContainerLow()
{
    static const DynamicColor color = surfaceRole(
        "surface_container_low", byModeAndContrast(ContrastCurve(10, 10, 11, 12), ContrastCurve(96, 96, 96, 95)));
    return color;
}

const DynamicColor &MaterialDynamicColors::surfaceContainer()
{
    static const DynamicColor color = surfaceRole(
        "surface_container", byModeAndContrast(ContrastCurve(12, 12, 16, 20), ContrastCurve(94, 94, 92, 90)));
    return color;
}

const DynamicColor &MaterialDynamicColors::surfaceContainerHigh()
{
    static const DynamicColor color = surfaceRole(
        "surface_container_high", byModeAndContrast(ContrastCurve(17, 17, 21, 25), ContrastCurve(92, 92, 88, 85)));
    return color;
}

const DynamicColor &MaterialDynamicColors::surfaceContainerHighest()
{
    static const DynamicColor color = surfaceRole("surface_container_highest",
        byModeAndContrast(ContrastCurve(22, 22, 26, 30), ContrastCurve(90, 90, 84, 80)));
    return color;
}

// 21 is the highest ratio there is, black against white. On any other background it cannot be met,
// and foregroundTone() then settles for the better side.
const DynamicColor &MaterialDynamicColors::onSurface()
{
    static const DynamicColor color(
        Definition{"on_surface", neutral, byMode(90, 10), false, highest, ContrastCurve(4.5, 7, 11, 21)});
    return color;
}

// Has no background of its own, so it keeps 30 or 90 at every contrast level.
const DynamicColor &MaterialDynamicColors::surfaceVariant()
{
    static const DynamicColor color(Definition{"surface_variant", neutralVariant, byMode(30, 90), true});
    return color;
}

const DynamicColor &MaterialDynamicColors::onSurfaceVariant()
{
    static const DynamicColor color(
        Definition{"on_surface_variant", neutralVariant, byMode(80, 30), false, highest, ContrastCurve(3, 4.5, 7, 11)});
    return color;
}

// Reverses the mode, light in a dark scheme and dark in a light one. The roles drawn on it must
// name it as their background, since contrast with the ordinary surfaces would say nothing about
// it.
const DynamicColor &MaterialDynamicColors::inverseSurface()
{
    static const DynamicColor color(Definition{"inverse_surface", neutral, byMode(90, 20), true});
    return color;
}

const DynamicColor &MaterialDynamicColors::inverseOnSurface()
{
    static const DynamicColor color(Definition{"inverse_on_surface", neutral, byMode(20, 95), false,
                                         role(&MaterialDynamicColors::inverseSurface), ContrastCurve(4.5, 7, 11, 21)});
    return color;
}

// Not marked as a background, so the light tone 50 may stay inside the 50-59 band. Against
// surface_dim at 87 it gives about 3.2:1, which meets the 3 in the curve.
const DynamicColor &MaterialDynamicColors::outline()
{
    static const DynamicColor color(
        Definition{"outline", neutralVariant, byMode(60, 50), false, highest, ContrastCurve(1.5, 3, 4.5, 7)});
    return color;
}

const DynamicColor &MaterialDynamicColors::outlineVariant()
{
    static const DynamicColor color(
        Definition{"outline_variant", neutralVariant, byMode(30, 80), false, highest, ContrastCurve(1, 1, 3, 4.5)});
    return color;
}

// Tone 0 is black whatever the palette, so shadow and scrim look the same in both modes.
const DynamicColor &MaterialDynamicColors::shadow()
{
    static const DynamicColor color(Definition{"shadow", neutral, fixed(0)});
    return color;
}

const DynamicColor &MaterialDynamicColors::scrim()
{
    static const DynamicColor color(Definition{"scrim", neutral, fixed(0)});
    return color;
}

// Starts from the same palette and tones as primary, but with no background or pair it stays at 80
// or 40 when primary is shifted for contrast.
const DynamicColor &MaterialDynamicColors::surfaceTint()
{
    static const DynamicColor color(Definition{"surface_tint", primaryPalette, byMode(80, 40), true});
    return color;
}

const DynamicColor &MaterialDynamicColors::primary() { return accentRoles(Accent::Primary).accent; }
const DynamicColor &MaterialDynamicColors::onPrimary() { return accentRoles(Accent::Primary).onAccent; }
const DynamicColor &MaterialDynamicColors::primaryContainer() { return accentRoles(Accent::Primary).container; }
const DynamicColor &MaterialDynamicColors::onPrimaryContainer() { return accentRoles(Accent::Primary).onContainer; }
const DynamicColor &MaterialDynamicColors::secondary() { return accentRoles(Accent::Secondary).accent; }
const DynamicColor &MaterialDynamicColors::onSecondary() { return accentRoles(Accent::Secondary).onAccent; }
const DynamicColor &MaterialDynamicColors::secondaryContainer() { return accentRoles(Accent::Secondary).container; }
const DynamicColor &MaterialDynamicColors::onSecondaryContainer() { return accentRoles(Accent::Secondary).onContainer; }
const DynamicColor &MaterialDynamicColors::tertiary() { return accentRoles(Accent::Tertiary).accent; }
const DynamicColor &MaterialDynamicColors::onTertiary() { return accentRoles(Accent::Tertiary).onAccent; }
const DynamicColor &MaterialDynamicColors::tertiaryContainer() { return accentRoles(Accent::Tertiary).container; }
const DynamicColor &MaterialDynamicColors::onTertiaryContainer() { return accentRoles(Accent::Tertiary).onContainer; }
const DynamicColor &MaterialDynamicColors::error() { return accentRoles(Accent::Error).accent; }
const DynamicColor &MaterialDynamicColors::onError() { return accentRoles(Accent::Error).onAccent; }
const DynamicColor &MaterialDynamicColors::errorContainer() { return accentRoles(Accent::Error).container; }
const DynamicColor &MaterialDynamicColors::onErrorContainer() { return accentRoles(Accent::Error).onContainer; }

// Primary's two tones swapped, to suit the reversed surface. It belongs to no pair, so only
// contrast with inverse_surface can move it.
const DynamicColor &MaterialDynamicColors::inversePrimary()
{
    static const DynamicColor color(Definition{"inverse_primary", primaryPalette, byMode(40, 80), false,
                                               role(&MaterialDynamicColors::inverseSurface),
                                               ContrastCurve(3, 4.5, 7, 7)});
    return color;
}

// Picks the neutral surface that is hardest to read on: the lightest in dark (24 against 22 for
// the highest container) and the darkest in light (87 against 90). Text with enough contrast here
// has it on the surface containers as well. The role returned must not use this one as its
// background, or resolving a tone would never end.
const DynamicColor &MaterialDynamicColors::highestSurface(const DynamicScheme &scheme)
{
    return scheme.isDark() ? surfaceBright() : surfaceDim();
}

} // namespace vellumix::color
