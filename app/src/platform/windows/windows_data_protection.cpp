/*
 * Converts between QByteArray and the std::string interface of Win32DataProtection; neither
 * coroutine awaits anything, so the work runs on the calling thread.
 */
#include "platform/windows/windows_data_protection.h"

#include "platform/windows/win32_data_protection.h"

QCoro::Task<QByteArray> WindowsDataProtection::protect(QByteArray plain)
{
    co_return QByteArray::fromStdString(Win32DataProtection::protect(plain.toStdString()));
}

QCoro::Task<std::optional<QByteArray>> WindowsDataProtection::unprotect(QByteArray protectedBytes)
{
    const auto plain = Win32DataProtection::unprotect(protectedBytes.toStdString());
    if (!plain)
        co_return std::nullopt;
    co_return QByteArray::fromStdString(*plain);
}
