/*
 * Supplies the roaming data folder and the company and product names. Both names are read once, in
 * the constructor, and the getters return the stored copies. The folder is asked for anew on each
 * call.
 */
#include "platform/windows/windows_known_folders.h"

#include "platform/windows/win32_known_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Needs a QCoreApplication, since the desktop program is looked for in the application's
// directory. A name that is absent or empty in the version block gives the fallback, so the result
// is not empty as long as the fallback is not.
QString versionName(const std::wstring &name, const QString &fallback)
{
    const QString host = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Vellumix.exe"));
    const std::wstring module = QFileInfo::exists(host) ? QDir::toNativeSeparators(host).toStdWString() : std::wstring();
    const QString read = QString::fromStdWString(Win32KnownFolders::versionString(module, name));
    return read.isEmpty() ? fallback : read;
}

} // namespace

WindowsKnownFolders::WindowsKnownFolders()
    : m_companyName(versionName(L"CompanyName", QStringLiteral("app.vellumix")))
    , m_productName(versionName(L"ProductName", QStringLiteral("Vellumix")))
{
}

std::optional<QString> WindowsKnownFolders::roamingAppData() const
{
    const auto folder = Win32KnownFolders::roamingAppData();
    if (!folder)
        return std::nullopt;
    return QDir::fromNativeSeparators(QString::fromStdWString(*folder));
}

QString WindowsKnownFolders::companyName() const
{
    return m_companyName;
}

QString WindowsKnownFolders::productName() const
{
    return m_productName;
}
