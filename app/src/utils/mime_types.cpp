#include "utils/mime_types.h"

#include <QHash>
#include <QMimeDatabase>
#include <QMutex>

namespace MimeTypes {

std::optional<QString> forPath(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot == path.size() - 1)
        return std::nullopt;
    const QString extension = path.mid(dot + 1).toLower();
    if (extension.contains(u'/') || extension.contains(u'\\'))
        return std::nullopt;
    // A scan asks for the same few extensions thousands of times.
    static QMutex cacheMutex;
    static QHash<QString, std::optional<QString>> cache;
    {
        const QMutexLocker lock(&cacheMutex);
        const auto it = cache.constFind(extension);
        if (it != cache.constEnd())
            return *it;
    }
    // Only the last extension counts ("a.tar.gz" is gzip), and names such as "Makefile" never match, so the
    // database sees a stand-in name that carries nothing but that extension.
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    std::optional<QString> name;
    if (type.isValid() && !type.isDefault())
        name = type.name();
    const QMutexLocker lock(&cacheMutex);
    if (cache.size() < 4096)
        cache.insert(extension, name);
    return name;
}

} // namespace MimeTypes
