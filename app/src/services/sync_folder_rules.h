#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class SyncFolderPaths;

// Which folders may be sync folders. Refused: a drive's or the file system's root, the home folder itself,
// a folder that holds the client's own data, settings or cache or lies inside them (its key and session
// would go to the cloud, and every write of the settings would start another run), and a folder inside or
// around another sync folder (its files would be synchronised twice, under two cloud paths).
class SyncFolderRules final {
public:
    enum class Refusal { None, Root, Home, HoldsOwnData, InsideOwnData, InsideSyncFolder, AroundSyncFolder };

    struct Verdict {
        Refusal refusal = Refusal::None;
        // The other folder the verdict is about: the sync folder or the client's folder.
        QString other;
    };

    struct Context {
        std::optional<QString> home;
        // The client's own folders (settings, data, cache), absolute.
        QStringList ownFolders;
        // The configured sync folders other than the candidate itself.
        QStringList syncFolders;
    };

    explicit SyncFolderRules(const SyncFolderPaths &paths) : m_paths(paths) {}

    Verdict check(const QString &candidate, const Context &context) const;
    // Whether `path` is `folder` or lies below it, both as given and with links resolved.
    bool isWithin(const QString &path, const QString &folder) const;
    // The German sentence that tells the user why `candidate` was refused.
    static QString message(const QString &candidate, const Verdict &verdict);

    // The folders this program keeps its own files in: the settings folder (beside the preferences file)
    // and the data, settings and cache folders Qt names for the application.
    static QStringList ownFolders(const std::optional<QString> &preferencesFilePath);

private:
    bool within(const QString &path, const QString &folder) const;
    const SyncFolderPaths &m_paths;
};
