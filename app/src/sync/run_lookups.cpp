/*
 * Builds a run's lookup tables once, from the cloud listing, the index as it was before the run
 * and the sync roots. The tables hold pointers into m_listing and positions in m_indexBefore, so
 * neither list may change or detach afterwards.
 */
#include "sync/run_lookups.h"

#include "sync/cloud_path.h"

RunLookups::RunLookups(QList<RemoteCloudFile> listing, QList<VellumixFile> indexBefore,
                       const QList<VellumixSyncRoot> &roots)
    : m_listing(std::move(listing)), m_indexBefore(std::move(indexBefore))
{
    m_cloudById.reserve(m_listing.size());
    m_cloudByPath.reserve(m_listing.size());
    for (const RemoteCloudFile &file : std::as_const(m_listing)) {
        m_cloudById.insert(file.id, &file);
        const auto chosen = m_cloudByPath.constFind(file.relativePath);
        // Several cloud files can share a path; the preferred one is kept, and on a tie the one
        // listed first.
        if (chosen == m_cloudByPath.constEnd() || preferRemote(file, **chosen))
            m_cloudByPath.insert(file.relativePath, &file);
    }
    m_indexByPath.reserve(m_indexBefore.size());
    for (qsizetype i = 0; i < m_indexBefore.size(); ++i) {
        // Keys are trimmed, so storedAt finds an entry only by its trimmed path; of two equal keys
        // the later entry wins.
        const QString path = std::as_const(m_indexBefore)[i].relativePath.trimmed();
        if (!path.isEmpty())
            m_indexByPath.insert(path, i);
    }
    for (const VellumixSyncRoot &root : roots) {
        const QString prefix = CloudPath::cleanCloudPrefix(root.cloudPrefix);
        if (!prefix.isEmpty())
            m_allPrefixes.insert(prefix);
    }
}

bool RunLookups::preferRemote(const RemoteCloudFile &candidate, const RemoteCloudFile &current)
{
    if (candidate.updatedAt && !current.updatedAt)
        return true;
    // Times of 10:00 and 10:05 choose the second; equal times fall through to the sizes.
    if (candidate.updatedAt && current.updatedAt && *candidate.updatedAt > *current.updatedAt)
        return true;
    // Only when no time decides: a listed size beats none.
    return current.sizeBytes <= 0 && candidate.sizeBytes > 0;
}

const VellumixFile *RunLookups::storedAt(const QString &path) const
{
    const auto found = m_indexByPath.constFind(path);
    return found == m_indexByPath.constEnd() ? nullptr : &std::as_const(m_indexBefore)[*found];
}
