/*
 * Decides whether a folder may become a sync folder and words the refusal. check compares the
 * candidate with the root, the home folder, the client's own folders and the other sync folders,
 * in that order, and returns the first refusal it meets. The comparisons rest on isWithin, which
 * climbs from a path towards its root; message then turns the verdict into text for the user.
 */
#include "services/sync_folder_rules.h"

#include "platform/sync_folder_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The folder above `path`, or nothing at a root.
std::optional<QString> parentOf(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    if (cut < 0)
        return std::nullopt;
    QString parent = path.left(cut);
    // "/a" → "/", "C:/a" → "C:/": a root keeps its separator.
    if (parent.isEmpty() || parent.endsWith(u':'))
        parent += path.at(cut);
    // A root is its own parent by now: "C:/" is cut to "C:" and gets its slash back. Returning
    // nothing here is what ends the climb in within.
    if (parent == path)
        return std::nullopt;
    return parent;
}

// The path with links resolved when it exists; else as given.
QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

bool SyncFolderRules::within(const QString &path, const QString &folder) const
{
    const QString target = m_paths.normalizePath(folder);
    // Compares whole folders on the way up instead of text prefixes: "/a/b/c" is tried as
    // "/a/b/c", "/a/b" and "/a", so "/a/bc" is not taken to lie in "/a/b".
    for (std::optional<QString> at = m_paths.normalizePath(path); at; at = parentOf(*at)) {
        if (m_paths.samePath(*at, target))
            return true;
    }
    return false;
}

bool SyncFolderRules::isWithin(const QString &path, const QString &folder) const
{
    // Either match is enough. If "/home/docs" is a link to "/data/docs", it lies in "/home" as
    // given and in "/data" once resolved.
    return within(path, folder) || within(resolved(path), resolved(folder));
}

SyncFolderRules::Verdict SyncFolderRules::check(const QString &candidate, const Context &context) const
{
    const QString path = m_paths.normalizePath(candidate);
    // The second test catches a link that leads to a root.
    if (!parentOf(path) || !parentOf(resolved(path)))
        return {Refusal::Root, {}};
    // Each lying within the other means they are the same folder, so folders below the home folder
    // pass. This comes before the own folders, which often lie in the home folder and would
    // otherwise give HoldsOwnData.
    if (context.home && isWithin(*context.home, path) && isWithin(path, *context.home))
        return {Refusal::Home, *context.home};
    for (const QString &own : context.ownFolders) {
        // A folder counts as within itself, so choosing an own folder directly gives InsideOwnData
        // and not HoldsOwnData.
        if (isWithin(path, own))
            return {Refusal::InsideOwnData, own};
        if (isWithin(own, path))
            return {Refusal::HoldsOwnData, own};
    }
    for (const QString &other : context.syncFolders) {
        if (isWithin(path, other))
            return {Refusal::InsideSyncFolder, other};
        if (isWithin(other, path))
            return {Refusal::AroundSyncFolder, other};
    }
    return {};
}

QString SyncFolderRules::message(const QString &candidate, const Verdict &verdict)
{
    switch (verdict.refusal) {
    case Refusal::None:
        return {};
    case Refusal::Root:
        return QStringLiteral("„%1“ ist das oberste Verzeichnis des Laufwerks und kann nicht synchronisiert werden. "
                              "Bitte wähle einen Ordner darin.")
            .arg(candidate);
    case Refusal::Home:
        return QStringLiteral("Der Benutzerordner „%1“ selbst kann nicht synchronisiert werden: er enthält die "
                              "Daten von Vellumix. Bitte wähle einen Ordner darin, etwa „Dokumente“.")
            .arg(candidate);
    case Refusal::HoldsOwnData:
        // Both texts go into one arg call, which fills the places in a single pass; with chained
        // calls, a "%2" in the folder's name would be replaced as well.
        return QStringLiteral("„%1“ kann nicht synchronisiert werden: der Ordner enthält die Daten von Vellumix (%2).")
            .arg(candidate, verdict.other);
    case Refusal::InsideOwnData:
        return QStringLiteral("„%1“ kann nicht synchronisiert werden: der Ordner gehört zu den Daten von Vellumix (%2).")
            .arg(candidate, verdict.other);
    case Refusal::InsideSyncFolder:
        return QStringLiteral("„%1“ liegt im Sync-Ordner „%2“ und wird dort bereits synchronisiert.")
            .arg(candidate, verdict.other);
    case Refusal::AroundSyncFolder:
        return QStringLiteral("„%1“ enthält den Sync-Ordner „%2“. Ein Ordner kann nur einmal synchronisiert werden.")
            .arg(candidate, verdict.other);
    }
    return {};
}

QStringList SyncFolderRules::ownFolders(const std::optional<QString> &preferencesFilePath)
{
    QStringList folders;
    const auto add = [&folders](const QString &folder) {
        // Qt returns an empty text for a location it cannot determine, and on some platforms
        // several of these locations are the same folder.
        if (!folder.isEmpty() && !folders.contains(folder))
            folders.append(folder);
    };
    if (preferencesFilePath)
        add(QFileInfo(*preferencesFilePath).absolutePath());
    for (const auto location : {QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation,
                                QStandardPaths::AppConfigLocation, QStandardPaths::CacheLocation})
        add(QStandardPaths::writableLocation(location));
    return folders;
}
