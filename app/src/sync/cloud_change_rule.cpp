#include "sync/cloud_change_rule.h"

CloudChangeRule::Action CloudChangeRule::decide(bool localChanged, bool cloudChanged, bool takeCloudChanges)
{
    if (!takeCloudChanges || !cloudChanged)
        return localChanged ? Action::Upload : Action::Keep;
    return localChanged ? Action::KeepBoth : Action::TakeCloud;
}

QString CloudChangeRule::recordOf(const RemoteCloudFile &listed)
{
    const QString time = listed.updatedAt ? QString::number(listed.updatedAt->toMSecsSinceEpoch()) : QString();
    return QStringLiteral("%1 %2 %3").arg(QString::number(listed.sizeBytes), time, listed.id.trimmed());
}

bool CloudChangeRule::cloudChanged(const std::optional<QString> &recorded, const RemoteCloudFile &listed)
{
    return recorded && *recorded != recordOf(listed);
}
