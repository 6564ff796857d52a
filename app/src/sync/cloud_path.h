#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Rules for cloud paths: relative, "/"-separated, the sync folder's cloud prefix first, compared exactly.
namespace CloudPath {

// Backslashes become "/"; empty, blank, "." and ".." parts are dropped (kept parts are not trimmed).
QString cleanCloudPrefix(const QString &prefix);

// The cloud path of `relativePath` inside a folder with `prefix`. Empty and "." parts of the relative path
// are dropped; ".." parts are kept.
QString joinCloudPath(const QString &prefix, const QString &relativePath);

// The parts of a path split at "/" and "\", all of them or none: a path with an empty, "." or ".." part
// gives none, since dropping a part would put the file at another path than its own. Joined below a folder,
// the parts always name a place inside that folder. What else a system forbids in a name (a ":" on
// Windows, say) is DownloadTarget::nameProblem's to refuse.
QStringList safeRelativeParts(const QString &path);

// Whether a cloud file falls under the root with the cleaned `prefix`; a root without prefix takes what no
// prefixed root takes.
bool remoteBelongsToRoot(const QString &cloudPath, const QString &prefix, const QSet<QString> &allPrefixes);

// Where a cloud path lies inside the folder of the root with the cleaned `prefix`.
QString localRelativePathForRoot(const QString &cloudPath, const QString &prefix);

// The names of the place inside the root's folder that a cloud file is downloaded to, or none when its
// path cannot be kept whole there: the local file would scan back to another cloud path (a part dropped, or a
// backslash that the scan reads as a separator). The one exception is a path equal to the prefix, which
// goes under its last component.
QStringList localParts(const QString &cloudPath, const QString &prefix);

} // namespace CloudPath
