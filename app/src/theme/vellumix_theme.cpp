/*
 * Computes a light and a dark theme in the constructor and publishes the current colours as a map
 * from role name to QColor. setDark() picks the target map and either copies it at once or starts
 * an animation, whose values reach blend(), which recomputes the published map and emits
 * changed(). m_from and m_to hold the two ends of a switch, while m_colors is what readers see at
 * any moment.
 */
#include "theme/vellumix_theme.h"

#include "platform/appearance.h"

#include <QGuiApplication>

#include <array>
#include <utility>

namespace {

using Role = std::pair<const char *, uint32_t MaterialScheme::*>;

// The names become the map keys in colorsOf(), and blended() picks the fading roles by the same
// strings. A surface renamed here but not there would jump at half-way instead of fading, and a
// scheme field without an entry never reaches the colour map.
constexpr std::array roles{
    Role{"primary", &MaterialScheme::primary},
    Role{"onPrimary", &MaterialScheme::onPrimary},
    Role{"primaryContainer", &MaterialScheme::primaryContainer},
    Role{"onPrimaryContainer", &MaterialScheme::onPrimaryContainer},
    Role{"secondary", &MaterialScheme::secondary},
    Role{"onSecondary", &MaterialScheme::onSecondary},
    Role{"secondaryContainer", &MaterialScheme::secondaryContainer},
    Role{"onSecondaryContainer", &MaterialScheme::onSecondaryContainer},
    Role{"tertiary", &MaterialScheme::tertiary},
    Role{"onTertiary", &MaterialScheme::onTertiary},
    Role{"tertiaryContainer", &MaterialScheme::tertiaryContainer},
    Role{"onTertiaryContainer", &MaterialScheme::onTertiaryContainer},
    Role{"error", &MaterialScheme::error},
    Role{"onError", &MaterialScheme::onError},
    Role{"errorContainer", &MaterialScheme::errorContainer},
    Role{"onErrorContainer", &MaterialScheme::onErrorContainer},
    Role{"surface", &MaterialScheme::surface},
    Role{"onSurface", &MaterialScheme::onSurface},
    Role{"surfaceVariant", &MaterialScheme::surfaceVariant},
    Role{"onSurfaceVariant", &MaterialScheme::onSurfaceVariant},
    Role{"surfaceDim", &MaterialScheme::surfaceDim},
    Role{"surfaceBright", &MaterialScheme::surfaceBright},
    Role{"surfaceContainerLowest", &MaterialScheme::surfaceContainerLowest},
    Role{"surfaceContainerLow", &MaterialScheme::surfaceContainerLow},
    Role{"surfaceContainer", &MaterialScheme::surfaceContainer},
    Role{"surfaceContainerHigh", &MaterialScheme::surfaceContainerHigh},
    Role{"surfaceContainerHighest", &MaterialScheme::surfaceContainerHighest},
    Role{"outline", &MaterialScheme::outline},
    Role{"outlineVariant", &MaterialScheme::outlineVariant},
    Role{"inverseSurface", &MaterialScheme::inverseSurface},
    Role{"inverseOnSurface", &MaterialScheme::inverseOnSurface},
    Role{"inversePrimary", &MaterialScheme::inversePrimary},
    Role{"shadow", &MaterialScheme::shadow},
    Role{"scrim", &MaterialScheme::scrim},
    Role{"surfaceTint", &MaterialScheme::surfaceTint},
};

QColor mix(const QColor &from, const QColor &to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

} // namespace

// m_colors is built from m_light, so m_light has to stay declared before it in the class.
VellumixTheme::VellumixTheme(QObject *parent)
    : QObject(parent), m_light(light()), m_darkTheme(dark()), m_colors(colorsOf(m_light.scheme))
{
    m_animation.setDuration(switchDurationMs);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    // Connected after the range is set: m_from and m_to are empty until setDark() fills them, and
    // blend() would turn an earlier value into an empty colour map.
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { blend(value.toDouble()); });
}

VellumixTheme &VellumixTheme::instance()
{
    // Never deleted, so no destructor runs at exit after the Qt application is gone.
    static auto *theme = new VellumixTheme;
    return *theme;
}

ThemeData VellumixTheme::light()
{
    return base(false, MaterialScheme::fromSeed(0xFF2F7DFF, false));
}

ThemeData VellumixTheme::dark()
{
    return base(true, MaterialScheme::fromSeed(0xFF5EA1FF, true));
}

// The getters for font, radius and button sizes read m_light alone and back CONSTANT properties,
// so these values must not depend on `dark`.
ThemeData VellumixTheme::base(bool dark, const MaterialScheme &scheme)
{
    ThemeData data;
    data.dark = dark;
    data.scheme = scheme;
    data.fontFamily = QStringLiteral("SF Pro Display");
    data.pageBackground = QColor::fromRgba(scheme.surface);
    data.cardColor = QColor::fromRgba(scheme.surfaceContainerLow);
    data.cardRadius = 28;
    data.cardElevation = 0;
    data.buttonMinHeight = 48;
    data.buttonHorizontalPadding = 18;
    data.buttonVerticalPadding = 0;
    data.buttonLabelWeight = 800;
    data.buttonRadius = 999;
    return data;
}

QVariantMap VellumixTheme::colorsOf(const MaterialScheme &scheme)
{
    QVariantMap map;
    for (const auto &[name, field] : roles)
        map.insert(QString::fromLatin1(name), QColor::fromRgba(scheme.*field));
    return map;
}

void VellumixTheme::followAppearance(Appearance *appearance)
{
    if (!appearance)
        return;
    // The present setting is applied at once; only later changes fade.
    setDark(appearance->isDark(), false);
    connect(appearance, &Appearance::changed, this, [this, appearance] { setDark(appearance->isDark()); });
}

void VellumixTheme::setDark(bool dark, bool animate)
{
    // A repeated value is ignored only while nothing runs. During a fade to dark, setDark(true,
    // false) still goes on and completes the switch at once.
    if (dark == m_dark && m_animation.state() != QAbstractAnimation::Running)
        return;
    m_dark = dark;
    // Taken from the colours now shown, not from the old theme, so a switch reversed half-way
    // starts at the mixed colours and does not jump.
    m_from = m_colors;
    m_to = colorsOf(dark ? m_darkTheme.scheme : m_light.scheme);
    // start() does nothing on a running animation, so a new switch needs this stop to begin again
    // at 0. Without a fade, it keeps a later tick from overwriting m_colors.
    m_animation.stop();
    if (animate) {
        m_animation.start();
    } else {
        m_colors = m_to;
        Q_EMIT changed();
    }
}

QVariantMap VellumixTheme::blended(const QVariantMap &from, const QVariantMap &to, double progress)
{
    static const QStringList fading{
        QStringLiteral("surface"), QStringLiteral("surfaceVariant"), QStringLiteral("surfaceDim"),
        QStringLiteral("surfaceBright"), QStringLiteral("surfaceContainerLowest"), QStringLiteral("surfaceContainerLow"),
        QStringLiteral("surfaceContainer"), QStringLiteral("surfaceContainerHigh"),
        QStringLiteral("surfaceContainerHighest"), QStringLiteral("primaryContainer"),
        QStringLiteral("secondaryContainer"), QStringLiteral("tertiaryContainer"), QStringLiteral("errorContainer"),
        QStringLiteral("shadow"), QStringLiteral("scrim")};
    QVariantMap colors;
    for (auto it = to.cbegin(); it != to.cend(); ++it) {
        const QColor start = from.value(it.key()).value<QColor>();
        const QColor end = it.value().value<QColor>();
        // At progress 0.25 a red of 1.0 fading to 0.2 stands at 0.8, while a role outside the list
        // still has its start colour. At exactly 0.5 that role already has its end colour.
        colors.insert(it.key(), fading.contains(it.key()) ? mix(start, end, progress) : (progress < 0.5 ? start : end));
    }
    return colors;
}

void VellumixTheme::blend(double progress)
{
    m_colors = blended(m_from, m_to, progress);
    Q_EMIT changed();
}
