/*
 * Opens a URL through Win32ProcessLauncher in two ways that differ in what becomes of a failure:
 * openUrl swallows it, while open passes it to the awaiting caller.
 */
#include "platform/windows/windows_url_opener.h"

#include "platform/windows/win32_process_launcher.h"
#include "utils/external_program_exception.h"

#include <exception>

void WindowsUrlOpener::openUrl(const QString &url)
{
    try {
        Win32ProcessLauncher::openUrl(url.toStdWString());
    } catch (const std::exception &) {
        // Fire and forget: the caller has nothing to show for it.
    }
}

QCoro::Task<> WindowsUrlOpener::open(QString url)
{
    try {
        Win32ProcessLauncher::openUrl(url.toStdWString());
    } catch (const std::exception &error) {
        // The launcher's exception is rethrown as the type that names the program.
        throw ExternalProgramException(QStringLiteral("rundll32"), QString::fromLocal8Bit(error.what()));
    }
    co_return;
}
