#pragma once

#include "services/cloud_file_client.h"

#include <QString>

#include <functional>

class IndexWriter;
class SyncProgress;

// What the transfers of one run share: the cloud, the progress the screens read, the journal of finished
// transfers, and the run's cancellation.
struct StepContext {
    CloudFileClient &cloud;
    SyncProgress &progress;
    IndexWriter &writer;
    // Ends the transfers still in flight once one has failed, or when the user ends the run.
    CloudTransferCancellation cancellation;
    // Fixed for the whole run, whatever another program sets meanwhile.
    bool takesCloudChanges = false;
    // Unchanged files whose cloud copy is missing are sent again.
    bool restoresMissing = false;
    // A download is about to write this path (and folders on its way): the watcher must not take the run's
    // own writes for the user's.
    std::function<void(const QString &path)> aboutToWrite;
};
