#pragma once

#include "platform/data_protection.h"

// DPAPI (CryptProtectData) for the current Windows user: no key of our own to keep anywhere.
class WindowsDataProtection final : public DataProtection {
public:
    QCoro::Task<QByteArray> protect(QByteArray plain) override;
    QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray protectedBytes) override;
};
