#pragma once

#include "platform/login_start.h"

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/app.vellumix.Vellumix.desktop, that starts `program`
// in the background. An entry the user switched off in the desktop's settings (Hidden=true or
// X-GNOME-Autostart-enabled=false) counts as off.
class LinuxLoginStart final : public LoginStart {
public:
    explicit LinuxLoginStart(QString program);

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    QString entryPath() const;
    // `argument` as one argument of an Exec line of a desktop entry.
    static QString quoteExecArgument(const QString &argument);

private:
    QString m_program;
};
