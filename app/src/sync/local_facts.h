#pragma once

#include "models/remote_cloud_file.h"
#include "models/vellumix_file.h"

#include <QString>

#include <optional>

// What a run knows of a local file before any hash is taken or byte is sent.
struct LocalFacts {
    QString changeKey;
    // The change key differs from the one recorded.
    bool changed = false;
    // The cloud file it belongs to, when known: by the listing's path, else by the index's id.
    std::optional<QString> id;
    const RemoteCloudFile *cloud = nullptr;
    const VellumixFile *stored = nullptr; // the index's entry before the run
    std::optional<QString> previousHash;
    // For a cloud copy listed at the file's own path: that copy as recorded now, the copy as this device
    // last saw it, and whether the two differ (another device changed it since).
    std::optional<QString> cloudRecord;
    std::optional<QString> lastSeenRecord;
    bool cloudChanged = false;
    // The index knows a cloud copy that the listing has neither at the file's path nor by its id.
    bool missingInCloud = false;

    bool hasCloudFile() const { return id && !id->isEmpty(); }
    bool hasPreviousHash() const { return previousHash && !previousHash->isEmpty(); }
};
