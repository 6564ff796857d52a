#include "utils/mime_types.h"

#include <QMimeDatabase>

namespace MimeTypes {

std::optional<QString> forPath(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot == path.size() - 1)
        return std::nullopt;
    const QString extension = path.mid(dot + 1).toLower();
    if (extension.contains(u'/') || extension.contains(u'\\'))
        return std::nullopt;
    // Only the last extension counts ("a.tar.gz" is gzip), and names such as "Makefile" never match, so the
    // database sees a stand-in name that carries nothing but that extension.
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type.name();
}

} // namespace MimeTypes
