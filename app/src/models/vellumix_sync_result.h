#pragma once

#include <QtGlobal>

// The counters of one synchronisation run.
struct VellumixSyncResult {
    qint64 localFiles = 0;
    qint64 uploaded = 0;
    qint64 downloaded = 0;
    qint64 cloudFiles = 0;
    // Cloud versions kept beside local files that changed too (counted among the downloads as well).
    qint64 conflictCopies = 0;

    bool operator==(const VellumixSyncResult &other) const = default;
};
