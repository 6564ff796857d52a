/*
 * Maps cloud paths to places in a root's folder and back by splitting at slashes, filtering the
 * parts and joining them again. The matching functions compare the prefix as given, so it must be
 * cleaned first. localParts combines the steps and checks the round trip.
 */
#include "sync/cloud_path.h"

#include <QRegularExpression>

namespace CloudPath {

namespace {

QString slashes(QString path)
{
    return path.replace(u'\\', u'/');
}

} // namespace

QString cleanCloudPrefix(const QString &prefix)
{
    QStringList kept;
    const QStringList parts = slashes(prefix).split(u'/');
    for (const QString &part : parts) {
        if (part.trimmed().isEmpty() || part == u"." || part == u"..")
            continue;
        kept.append(part);
    }
    return kept.join(u'/');
}

QString joinCloudPath(const QString &prefix, const QString &relativePath)
{
    const QString cleaned = cleanCloudPrefix(prefix);
    QStringList kept;
    const QStringList parts = slashes(relativePath).split(u'/');
    for (const QString &part : parts) {
        if (part.isEmpty() || part == u".")
            continue;
        kept.append(part);
    }
    const QString relative = kept.join(u'/');
    // An empty relative path under "docs" gives "docs/", with the slash kept.
    return cleaned.isEmpty() ? relative : cleaned + u'/' + relative;
}

QStringList safeRelativeParts(const QString &path)
{
    QStringList kept;
    const QStringList parts = slashes(path).split(u'/');
    for (const QString &part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return {};
        kept.append(part);
    }
    return kept;
}

bool remoteBelongsToRoot(const QString &cloudPath, const QString &prefix, const QSet<QString> &allPrefixes)
{
    const QString path = slashes(cloudPath);
    // The added slash keeps prefix "docs" from claiming "docs2/a".
    if (!prefix.isEmpty())
        return path == prefix || path.startsWith(prefix + u'/');
    for (const QString &other : allPrefixes)
        if (path == other || path.startsWith(other + u'/'))
            return false;
    return true;
}

QString localRelativePathForRoot(const QString &cloudPath, const QString &prefix)
{
    const QString path = slashes(cloudPath);
    if (prefix.isEmpty())
        return path;
    if (path == prefix)
        return path.section(u'/', -1);
    if (path.startsWith(prefix + u'/'))
        return path.mid(prefix.size() + 1);
    return path;
}

QStringList localParts(const QString &cloudPath, const QString &prefix)
{
    QStringList parts = safeRelativeParts(localRelativePathForRoot(cloudPath, prefix));
    if (parts.isEmpty())
        return {};
    // Rejoining would double the last name here: "a/b" under prefix "a/b" would become "a/b/b".
    if (!prefix.isEmpty() && cloudPath == prefix)
        return parts;
    // Compared with the unconverted path: under "docs", "docs/x\y" rejoins as "docs/x/y" and gives
    // none. A path outside the prefix, such as "other/x", rejoins as "docs/other/x" and fails too.
    return joinCloudPath(prefix, parts.join(u'/')) == cloudPath ? parts : QStringList();
}

} // namespace CloudPath
