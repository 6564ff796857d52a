/*
 * Finds the home directory and joins, normalizes and compares Windows paths as text. normalizePath
 * is the core: it turns slashes into backslashes, has takeRoot cut off the root and then resolves
 * the segments that are left. samePath compares two normalized paths. The disk is not consulted,
 * so links and short names are not resolved.
 */
#include "platform/windows/windows_sync_folder_paths.h"

#include <QStringList>

namespace {

// Keeps a variable that is set but empty apart from one that is not set, a difference homePath
// relies on.
std::optional<QString> processEnvironment(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

// Splits off the root that ".." never climbs above: "C:\", "C:", "\\server\share\" or a leading "\".
QString takeRoot(QString &rest)
{
    // Expects backslashes only and leaves in `rest` what follows the root. "\\server\share\a\b"
    // gives the root "\\server\share\" and the rest "a\b". With nothing after the share the root
    // has no final backslash, so both spellings of a bare share come out alike.
    if (rest.startsWith(QLatin1String("\\\\"))) {
        const QStringList parts = rest.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        const QString root = QStringLiteral("\\\\") + parts.mid(0, 2).join(QLatin1Char('\\'));
        rest = parts.mid(2).join(QLatin1Char('\\'));
        return parts.size() > 2 ? root + QLatin1Char('\\') : root;
    }
    if (rest.size() >= 2 && rest.at(1) == QLatin1Char(':') && rest.at(0).isLetter()) {
        // "C:\a" has the root "C:\", while "C:a", relative to the drive's current folder, has
        // "C:". The two stay different paths.
        const bool absolute = rest.size() >= 3 && rest.at(2) == QLatin1Char('\\');
        const QString root = rest.left(absolute ? 3 : 2);
        rest = rest.mid(root.size());
        return root;
    }
    if (rest.startsWith(QLatin1Char('\\'))) {
        rest = rest.mid(1);
        return QStringLiteral("\\");
    }
    return {};
}

} // namespace

WindowsSyncFolderPaths::WindowsSyncFolderPaths(Environment environment)
    : m_environment(environment ? std::move(environment) : Environment(processEnvironment))
{
}

std::optional<QString> WindowsSyncFolderPaths::homePath() const
{
    const std::optional<QString> profile = m_environment("USERPROFILE");
    // Blankness is tested on a trimmed copy, but the value is returned as it was set.
    if (profile && !profile->trimmed().isEmpty())
        return profile;
    const std::optional<QString> drive = m_environment("HOMEDRIVE");
    const std::optional<QString> path = m_environment("HOMEPATH");
    if (drive && path)
        return *drive + *path;
    return m_environment("HOME");
}

QString WindowsSyncFolderPaths::joinPath(const QString &directory, const QString &name) const
{
    // A separator put before the name here would turn a relative name into a path from the drive's
    // root.
    if (directory.isEmpty())
        return name;
    if (directory.endsWith(QLatin1Char('\\')) || directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('\\') + name;
}

QString WindowsSyncFolderPaths::normalizePath(const QString &path) const
{
    QString rest = path;
    rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString root = takeRoot(rest);
    QStringList kept;
    for (const QString &segment : rest.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            // ".." removes the segment before it unless that is itself an unresolved "..". With
            // nothing to remove, it is kept in a relative path and dropped under a root:
            // "a\..\..\b" becomes "..\b", while "C:\a\..\..\b" becomes "C:\b".
            if (!kept.isEmpty() && kept.last() != QLatin1String(".."))
                kept.removeLast();
            else if (root.isEmpty())
                kept.append(segment);
            continue;
        }
        kept.append(segment);
    }
    const QString joined = kept.join(QLatin1Char('\\'));
    // A relative path whose segments cancel out, such as "a\..", becomes "." and not an empty
    // string.
    if (root.isEmpty())
        return joined.isEmpty() ? QStringLiteral(".") : joined;
    return root + joined;
}

bool WindowsSyncFolderPaths::samePath(const QString &a, const QString &b) const
{
    // "C:/Data/" and "c:\data" are the same: the slash, the final separator and the case all
    // disappear.
    return normalizePath(a.trimmed()).toLower() == normalizePath(b.trimmed()).toLower();
}
