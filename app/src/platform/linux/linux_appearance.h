#pragma once

#include "platform/appearance.h"

// Follows the desktop's colour scheme as Qt reports it. VELLUMIX_COLOR_SCHEME=dark|light pins it.
class LinuxAppearance final : public Appearance {
    Q_OBJECT
public:
    explicit LinuxAppearance(QObject *parent = nullptr);
    bool isDark() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    bool m_dark = false;
};
