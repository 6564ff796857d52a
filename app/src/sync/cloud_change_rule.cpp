/*
 * Sync decisions rest on two change flags, and the cloud flag comes from comparing texts: recordOf
 * flattens a listing entry into one string, and any difference from the last seen string counts as
 * a change.
 */
#include "sync/cloud_change_rule.h"

CloudChangeRule::Action CloudChangeRule::decide(bool localChanged, bool cloudChanged, bool takeCloudChanges)
{
    if (!cloudChanged)
        return localChanged ? Action::Upload : Action::Keep;
    if (localChanged)
        return Action::KeepBoth;
    return takeCloudChanges ? Action::TakeCloud : Action::Keep;
}

QString CloudChangeRule::recordOf(const RemoteCloudFile &listed)
{
    // Without a time the middle field stays empty, so an entry that later gains one reads as
    // changed.
    const QString time = listed.updatedAt ? QString::number(listed.updatedAt->toMSecsSinceEpoch()) : QString();
    return QStringLiteral("%1 %2 %3").arg(QString::number(listed.sizeBytes), time, listed.id.trimmed());
}

std::optional<QString> CloudChangeRule::lastSeen(const std::optional<QString> &recorded, const VellumixFile *stored)
{
    // An empty record is returned too, so the stored entry is not consulted after
    // seenOnNextListing.
    if (recorded)
        return recorded;
    // Only a time the service gave counts; without one the entry says nothing of the copy's version.
    if (!stored || !stored->cloudFileId || stored->cloudFileId->trimmed().isEmpty() || !stored->cloudUpdatedAt)
        return std::nullopt;
    // Built through recordOf so the text matches a listing's format exactly.
    return recordOf(RemoteCloudFile{*stored->cloudFileId, stored->relativePath, stored->cloudSizeBytes, std::nullopt,
                                    stored->cloudUpdatedAt});
}

bool CloudChangeRule::cloudChanged(const std::optional<QString> &lastSeen, const RemoteCloudFile &listed)
{
    return cloudChanged(lastSeen, recordOf(listed));
}

bool CloudChangeRule::cloudChanged(const std::optional<QString> &lastSeen, const QString &listedRecord)
{
    return lastSeen && !lastSeen->isEmpty() && *lastSeen != listedRecord;
}
