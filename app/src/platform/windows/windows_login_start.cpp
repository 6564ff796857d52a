/*
 * Gives the wrapped Run key entry the program's path with backslashes.
 */
#include "platform/windows/windows_login_start.h"

#include <QDir>

WindowsLoginStart::WindowsLoginStart(const QString &program) : m_entry(QDir::toNativeSeparators(program).toStdWString())
{
}
