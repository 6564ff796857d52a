#pragma once

#include "models/remote_cloud_file.h"

#include <QString>

#include <optional>

// What a run does with a file that is both local and in the cloud, from whether each side changed since the
// last run. By default local content always wins: a cloud copy that changed is left alone until the local
// file changes and replaces it. With changes from the cloud taken over, a cloud change comes down, and when
// both sides changed the cloud's version is kept beside the local file before the local one goes up.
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
    // A copy without a record (not listed since the client began to keep records) counts as unchanged.
    static bool cloudChanged(const std::optional<QString> &recorded, const RemoteCloudFile &listed);
};
