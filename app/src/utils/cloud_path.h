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

// The parts of a path that can safely be joined below a folder: no empty, ".", ".." or drive-like (":")
// parts, split at "/" and "\".
QStringList safeRelativeParts(const QString &path);

// Whether a cloud file falls under the root with the cleaned `prefix`; a root without prefix takes what no
// prefixed root takes.
bool remoteBelongsToRoot(const QString &cloudPath, const QString &prefix, const QSet<QString> &allPrefixes);

// Where a cloud path lies inside the folder of the root with the cleaned `prefix`.
QString localRelativePathForRoot(const QString &cloudPath, const QString &prefix);

} // namespace CloudPath
