#pragma once

#include "theme/material_scheme.h"

#include <QColor>
#include <QObject>
#include <QVariantAnimation>
#include <QVariantMap>

class Appearance;

// One of the two themes: a Material 3 scheme plus the shared shapes and type of the app.
struct ThemeData {
    bool dark = false;
    MaterialScheme scheme;
    QString fontFamily;
    QColor pageBackground;
    QColor cardColor;
    int cardRadius = 0;
    int cardElevation = 0;
    int buttonMinHeight = 0;
    int buttonHorizontalPadding = 0;
    int buttonVerticalPadding = 0;
    int buttonLabelWeight = 0;
    int buttonRadius = 0;
};

// The app's theme, following the system's light or dark setting. A switch cross-fades every colour over
// 200 ms, so QML reads `Theme.colors.<role>` and needs no animation of its own.
class VellumixTheme final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixTheme)
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int buttonMinHeight READ buttonMinHeight CONSTANT)
    Q_PROPERTY(int buttonHorizontalPadding READ buttonHorizontalPadding CONSTANT)
    Q_PROPERTY(int buttonLabelWeight READ buttonLabelWeight CONSTANT)
    Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT)
public:
    static constexpr int switchDurationMs = 200;

    explicit VellumixTheme(QObject *parent = nullptr);
    static VellumixTheme &instance();

    static ThemeData light();
    static ThemeData dark();
    static ThemeData base(bool dark, const MaterialScheme &scheme);
    static QVariantMap colorsOf(const MaterialScheme &scheme);
    // The colours `progress` (0 to 1) of the way through a switch. Surfaces and containers fade; the colours
    // drawn on them (text, icons, outlines, filled buttons) change at half-way, so no frame shows a text in
    // the colour of its background.
    static QVariantMap blended(const QVariantMap &from, const QVariantMap &to, double progress);

    // Follows `appearance` from now on; without one the theme stays light.
    void followAppearance(Appearance *appearance);
    void setDark(bool dark, bool animate = true);

    bool isDark() const { return m_dark; }
    QVariantMap colors() const { return m_colors; }
    QString fontFamily() const { return m_light.fontFamily; }
    int cardRadius() const { return m_light.cardRadius; }
    int buttonMinHeight() const { return m_light.buttonMinHeight; }
    int buttonHorizontalPadding() const { return m_light.buttonHorizontalPadding; }
    int buttonLabelWeight() const { return m_light.buttonLabelWeight; }
    int buttonRadius() const { return m_light.buttonRadius; }

Q_SIGNALS:
    void changed();

private:
    void blend(double progress);

    ThemeData m_light;
    ThemeData m_darkTheme;
    bool m_dark = false;
    QVariantMap m_colors;
    QVariantMap m_from;
    QVariantMap m_to;
    QVariantAnimation m_animation;
};
