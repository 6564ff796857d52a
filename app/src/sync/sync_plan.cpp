#include "sync/sync_plan.h"

#include "sync/cloud_change_rule.h"
#include "sync/cloud_path.h"
#include "sync/download_plan.h"
#include "sync/local_scanner.h"
#include "sync/run_lookups.h"

#include <QHash>

namespace {

// The paths of a folder on a drive that folds case, each folder and file under its folded spelling.
class CaseFoldedPaths final {
public:
    // Takes `path` into the folder, unless it, or a folder on its way, differs from one held in case alone:
    // then the path it would land on, as held.
    std::optional<QString> claim(const QString &path)
    {
        QStringList prefixes;
        for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1))
            prefixes.append(path.left(slash + 1));
        prefixes.append(path);
        for (const QString &prefix : std::as_const(prefixes)) {
            const auto it = m_held.constFind(prefix.toCaseFolded());
            if (it != m_held.cend() && *it != prefix)
                return *it + path.mid(prefix.size());
        }
        for (const QString &prefix : std::as_const(prefixes)) {
            const QString folded = prefix.toCaseFolded();
            if (!m_held.contains(folded))
                m_held.insert(folded, prefix);
        }
        return std::nullopt;
    }

private:
    QHash<QString, QString> m_held;
};

} // namespace

FolderPlan SyncPlan::planLocalFiles(const RunLookups &lookups, const IndexMaps &index,
                                    const QList<VellumixFile> &files, bool takesCloudChanges, bool restoresMissing)
{
    FolderPlan plan;
    plan.steps.reserve(files.size());
    plan.keptPaths.reserve(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        PlannedStep step;
        step.local = i;
        step.facts = factsOf(lookups, index, files[i]);
        step.expectedBytes = expectedBytes(files[i], step.facts, takesCloudChanges);
        step.action = step.facts.changed && step.facts.hasPreviousHash()
            ? PlannedStep::Action::HashThenDecide
            : decide(step.facts, step.facts.changed, takesCloudChanges, restoresMissing);
        plan.keptPaths.insert(files[i].relativePath);
        plan.steps.append(std::move(step));
    }
    return plan;
}

FolderPlan SyncPlan::planFolder(const RunLookups &lookups, const IndexMaps &index, const QList<VellumixFile> &scanned,
                                const VellumixSyncRoot &root, bool takesCloudChanges, bool foldsCase,
                                bool restoresMissing)
{
    FolderPlan plan = planLocalFiles(lookups, index, scanned, takesCloudChanges, restoresMissing);
    // Shared with the kept paths until a cloud path is added: a run over a folder that has every cloud
    // file holds one set of paths, not two.
    const QSet<QString> localPaths = plan.keptPaths;
    // Where the drive folds case: the paths the folder holds, the local files' first.
    CaseFoldedPaths held;
    if (foldsCase)
        for (const VellumixFile &file : scanned)
            held.claim(file.relativePath);
    const QString prefix = CloudPath::cleanCloudPrefix(root.cloudPrefix);
    for (const RemoteCloudFile &remote : lookups.listing()) {
        if (!CloudPath::remoteBelongsToRoot(remote.relativePath, prefix, lookups.allPrefixes()))
            continue;
        if (localPaths.contains(remote.relativePath))
            continue;
        plan.keptPaths.insert(remote.relativePath);
        QStringList parts = CloudPath::localParts(remote.relativePath, prefix);
        // The program's own files are never written from the cloud, whatever was sent there.
        if (LocalScanner::isExcluded(parts, root.excludedFolders))
            continue;
        if (parts.isEmpty()) {
            plan.refused.append({remote.relativePath,
                                 DownloadPlan::sentence(DownloadPlan::Refusal::PathNotKept, remote.relativePath)});
            continue;
        }
        if (foldsCase) {
            // Written there, it would land on the other file, or the other on it: both stay in the cloud.
            if (const std::optional<QString> twin = held.claim(remote.relativePath)) {
                plan.refused.append({remote.relativePath, caseTwinSentence(remote.relativePath, *twin)});
                continue;
            }
        }
        PlannedStep step;
        step.action = PlannedStep::Action::Download;
        step.remote = &remote;
        step.parts = std::move(parts);
        step.expectedBytes = qMax<qint64>(0, remote.sizeBytes);
        plan.steps.append(std::move(step));
    }
    return plan;
}

LocalFacts SyncPlan::factsOf(const RunLookups &lookups, const IndexMaps &index, const VellumixFile &scanned)
{
    const QString &path = scanned.relativePath;
    LocalFacts facts;
    // An unchanged file keeps the recorded text of its key.
    std::optional<QString> recordedKey = index.localState.value(path);
    facts.changed = !recordedKey || !scanned.hasChangeKey(*recordedKey);
    facts.changeKey = facts.changed ? scanned.changeKey() : std::move(*recordedKey);
    facts.stored = lookups.storedAt(path);
    if (facts.stored && facts.stored->cloudFileId)
        facts.id = facts.stored->cloudFileId->trimmed();
    facts.cloud = lookups.cloudAt(path);
    if (!facts.cloud && facts.hasCloudFile())
        facts.cloud = lookups.cloudWithId(*facts.id);
    if (facts.cloud && !facts.cloud->id.trimmed().isEmpty())
        facts.id = facts.cloud->id.trimmed();
    facts.missingInCloud = !facts.cloud && facts.hasCloudFile();
    facts.previousHash = index.localHashState.value(path);
    // Kept whatever the setting: a device that leaves cloud changes alone must still see that its local
    // version would replace another device's.
    if (facts.cloud && facts.cloud->relativePath == path) {
        QString listed = CloudChangeRule::recordOf(*facts.cloud);
        facts.lastSeenRecord = CloudChangeRule::lastSeen(index.cloudState.value(path), facts.stored);
        facts.cloudChanged = CloudChangeRule::cloudChanged(facts.lastSeenRecord, listed);
        // An unchanged copy shares the recorded text: a folder's plan holds no second text per file, and
        // recording it again changes nothing.
        const bool sameAsSeen = !facts.cloudChanged && facts.lastSeenRecord && !facts.lastSeenRecord->isEmpty();
        facts.cloudRecord = sameAsSeen ? *facts.lastSeenRecord : std::move(listed);
    }
    return facts;
}

PlannedStep::Action SyncPlan::decide(const LocalFacts &facts, bool localChanged, bool takesCloudChanges,
                                     bool restoresMissing)
{
    if (!facts.hasCloudFile())
        return PlannedStep::Action::Upload;
    // Gone from the cloud, yet maybe on purpose: sent again only when the user asks, or once it changes.
    if (facts.missingInCloud && !localChanged)
        return restoresMissing ? PlannedStep::Action::Upload : PlannedStep::Action::Keep;
    switch (CloudChangeRule::decide(localChanged, facts.cloudChanged, takesCloudChanges)) {
    case CloudChangeRule::Action::Keep:
        return PlannedStep::Action::Keep;
    case CloudChangeRule::Action::Upload:
        return PlannedStep::Action::Upload;
    case CloudChangeRule::Action::TakeCloud:
        return PlannedStep::Action::TakeCloud;
    case CloudChangeRule::Action::KeepBoth:
        return PlannedStep::Action::KeepBoth;
    }
    Q_UNREACHABLE();
    return PlannedStep::Action::Upload;
}

QString SyncPlan::caseTwinSentence(const QString &cloudPath, const QString &twin)
{
    return QStringLiteral("„%1“ unterscheidet sich nur in Groß-/Kleinschreibung von „%2“ und wurde übersprungen, "
                          "weil dieses Laufwerk beide Namen nicht auseinanderhält.")
        .arg(cloudPath, twin);
}

qint64 SyncPlan::expectedBytes(const VellumixFile &scanned, const LocalFacts &facts, bool takesCloudChanges)
{
    const bool sends = !facts.hasCloudFile() || facts.changed;
    const qint64 up = sends ? qMax<qint64>(0, scanned.sizeBytes) : 0;
    // A changed cloud copy comes down when it is taken over, or kept beside a local change.
    const bool receives = facts.cloudChanged && (takesCloudChanges || facts.changed);
    return up + (receives ? qMax<qint64>(0, facts.cloud->sizeBytes) : 0);
}
