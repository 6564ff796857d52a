#pragma once

#include "platform/login_start.h"

#include "platform/windows/win32_login_start.h"

// The user's Run key entry for `program`, started with --background.
class WindowsLoginStart final : public LoginStart {
public:
    explicit WindowsLoginStart(const QString &program);

    bool isEnabled() const override { return m_entry.isEnabled(); }
    void setEnabled(bool enabled) override { m_entry.setEnabled(enabled); }

private:
    Win32LoginStart m_entry;
};
