/*
 * Builds the preferences file's path from the roaming data folder, the company and the product,
 * after making both names usable as folder names. Without a root folder there is no path.
 */
#include "platform/preferences_location.h"

#include <QDir>

namespace PreferencesLocation {

QString sanitizeFolderName(const QString &name)
{
    // A slash would otherwise add a folder level: "A/B" becomes "A_B".
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString result;
    result.reserve(name.size());
    for (const QChar c : name)
        result.append(c.unicode() < 32 || forbidden.contains(c) ? QChar(u'_') : c);
    // Spaces go before dots, so "Acme. " ends as "Acme".
    while (!result.isEmpty() && result.back().isSpace())
        result.chop(1);
    while (!result.isEmpty() && result.back() == u'.')
        result.chop(1);
    return result.left(255);
}

std::optional<QString> filePath(const KnownFolders &folders)
{
    const auto root = folders.roamingAppData();
    // A blank root would give a path relative to the working directory.
    if (!root || root->trimmed().isEmpty())
        return std::nullopt;
    QDir dir(*root);
    return QDir::cleanPath(dir.filePath(sanitizeFolderName(folders.companyName()) + u'/'
                                        + sanitizeFolderName(folders.productName()) + QStringLiteral("/preferences.json")));
}

} // namespace PreferencesLocation
