/*
 * Builds the outcomes for a local file that stays and for a path that is skipped. For the first,
 * the scanned entry is copied and cloud facts are laid over it, taken from the listing or else
 * from the index before the run. A skip carries just the path and its sentence, so its other
 * fields keep their defaults.
 */
#include "sync/step_outcome.h"

StepOutcome StepOutcome::kept(const VellumixFile &scanned, const LocalFacts &facts, std::optional<QString> hash)
{
    StepOutcome outcome;
    outcome.local = true;
    outcome.missingInCloud = facts.missingInCloud;
    outcome.changeKey = facts.changeKey;
    VellumixFile entry = scanned;
    entry.isOnlineOnly = false;
    entry.cloudFileId = facts.id;
    // A listed size of 0 counts as unknown: with 500 stored, 500 stays.
    if (facts.cloud && facts.cloud->sizeBytes > 0)
        entry.cloudSizeBytes = facts.cloud->sizeBytes;
    else if (facts.stored)
        entry.cloudSizeBytes = facts.stored->cloudSizeBytes;
    else
        entry.cloudSizeBytes = scanned.sizeBytes;
    // Without a listed or stored time, whatever the scanned entry carried is cleared.
    if (facts.cloud && facts.cloud->updatedAt)
        entry.cloudUpdatedAt = facts.cloud->updatedAt;
    else if (facts.stored && facts.stored->cloudUpdatedAt)
        entry.cloudUpdatedAt = facts.stored->cloudUpdatedAt;
    else
        entry.cloudUpdatedAt.reset();
    outcome.entry = std::move(entry);
    // An empty hash counts as none and sets dropHash.
    if (hash && !hash->isEmpty())
        outcome.hash = std::move(hash);
    else
        outcome.dropHash = true;
    // A changed cloud copy left alone stays as last seen: the local file's next change keeps it beside.
    outcome.cloudRecord = facts.cloudChanged ? facts.lastSeenRecord : facts.cloudRecord;
    return outcome;
}

StepOutcome StepOutcome::skippedAt(const QString &path, QString sentence)
{
    StepOutcome outcome;
    outcome.entry.relativePath = path;
    outcome.skipped = std::move(sentence);
    return outcome;
}

StepOutcome StepOutcome::unreadable(const VellumixFile &scanned)
{
    StepOutcome outcome = skippedAt(scanned.relativePath,
                                    QStringLiteral("Die lokale Datei „%1“ wurde übersprungen, weil sie gerade nicht "
                                                   "gelesen werden kann; sie wird beim nächsten Lauf erneut versucht.")
                                        .arg(scanned.localPath));
    outcome.skippedSide = SkipNotice::Side::Local;
    return outcome;
}
