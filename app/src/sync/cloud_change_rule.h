#pragma once

#include "models/remote_cloud_file.h"
#include "models/vellumix_file.h"

#include <QString>

#include <optional>

// What a run does with a file that is both local and in the cloud, from whether each side changed since
// this device last saw the cloud copy. Local content wins the name by default: a cloud copy that changed is
// left alone while the local file is unchanged. Once both changed, the cloud's version is kept beside the
// local file before the local one goes up, whatever the setting, so no device's version is lost. With
// changes from the cloud taken over, a cloud change also replaces an unchanged local file.
class CloudChangeRule final {
public:
    CloudChangeRule() = delete;

    enum class Action {
        Keep,
        Upload,
        // The cloud copy replaces the local file.
        TakeCloud,
        // The cloud copy is kept as a conflict copy beside the local file, which is then uploaded.
        KeepBoth,
    };

    static Action decide(bool localChanged, bool cloudChanged, bool takeCloudChanges);

    // A listing entry as it is recorded: its id, size and the service's own time of change. Nothing of this
    // client's clock goes in, so the next listing of an unchanged copy gives the same text.
    static QString recordOf(const RemoteCloudFile &listed);
    // Recorded after a transfer whose listing entry is not known: the next listing is what the device saw.
    static QString seenOnNextListing() { return {}; }
    // The cloud copy as this device last saw it: its record, else (an index kept before records were) the
    // cloud facts of the stored entry, else nothing known.
    static std::optional<QString> lastSeen(const std::optional<QString> &recorded, const VellumixFile *stored);
    // A copy of which nothing was seen counts as unchanged.
    static bool cloudChanged(const std::optional<QString> &lastSeen, const RemoteCloudFile &listed);
    static bool cloudChanged(const std::optional<QString> &lastSeen, const QString &listedRecord);
};
