#pragma once

#include "platform/folder_identity_reader.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

class SyncFolderPaths;

// The identity of each sync folder as it was when the user chose or confirmed it, keyed by the folder's path,
// in the stored form of the preferences key: a JSON object from path to {"device": text, "inode": text}
// (decimal texts, since 64-bit numbers do not survive every JSON reader). Paths are matched the way the
// platform matches folder paths.
class SyncFolderIdentities final {
public:
    static constexpr auto storageKey = "vellumix_desktop_sync_folder_identity_v1";

    enum class Check {
        Same,       // the path still leads to the recorded folder
        Replaced,   // it leads to another folder (a link to another folder counts as one)
        Unrecorded, // nothing was recorded for this path yet
    };

    // Stored text that is absent or damaged reads as no records; members of another shape are dropped.
    SyncFolderIdentities(const SyncFolderPaths &paths, const std::optional<QString> &stored);

    Check check(const QString &path, const FolderIdentity &current) const;
    // Replaces every record of the same path.
    void record(const QString &path, const FolderIdentity &identity);
    void forget(const QString &path);

    QString toJsonText() const;

private:
    const SyncFolderPaths &m_paths;
    QList<std::pair<QString, FolderIdentity>> m_records;
};
