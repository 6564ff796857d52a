#pragma once

#include "models/remote_cloud_file.h"
#include "models/vellumix_file.h"
#include "models/vellumix_sync_root.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// What a run looks up per file, made once after the listing arrived: the listing by path (the preferred
// entry of each) and by id, the index as it was before the run by path, and the cloud prefixes of all
// folders. Only read once made, so a worker may plan with it while the window draws.
class RunLookups final {
    Q_DISABLE_COPY_MOVE(RunLookups)
public:
    // `indexBefore` is a copy that shares the index's entries; it is only read, so it never detaches.
    RunLookups(QList<RemoteCloudFile> listing, QList<VellumixFile> indexBefore, const QList<VellumixSyncRoot> &roots);

    // Whether a later listing entry with the same path replaces the one chosen so far.
    static bool preferRemote(const RemoteCloudFile &candidate, const RemoteCloudFile &current);

    // The cloud listing, as the service gave it.
    const QList<RemoteCloudFile> &listing() const { return m_listing; }
    const RemoteCloudFile *cloudAt(const QString &path) const { return m_cloudByPath.value(path); }
    const RemoteCloudFile *cloudWithId(const QString &id) const { return m_cloudById.value(id); }
    bool cloudHas(const QString &path) const { return m_cloudByPath.contains(path); }
    // The index's entry of `path` before the run (the last one of a path counts).
    const VellumixFile *storedAt(const QString &path) const;
    const QSet<QString> &allPrefixes() const { return m_allPrefixes; }

private:
    // Pointers into `m_listing`, not copies: these tables hold an entry per file.
    QList<RemoteCloudFile> m_listing;
    QHash<QString, const RemoteCloudFile *> m_cloudByPath;
    QHash<QString, const RemoteCloudFile *> m_cloudById;
    QList<VellumixFile> m_indexBefore;
    QHash<QString, qsizetype> m_indexByPath;
    QSet<QString> m_allPrefixes;
};
