#pragma once

#include <QtGlobal>

#include <boost/json/object.hpp>

// The account's storage usage as the cloud service reports it.
struct VellumixUsage {
    static constexpr qint64 defaultStorageBytes = 2147483648LL;

    qint64 usedBytes = 0;
    qint64 storageBytes = defaultStorageBytes;
    qint64 fileCount = 0;

    // Numbers are cut toward zero, whole-number texts are read; anything else keeps the default.
    static VellumixUsage fromJson(const boost::json::object &json);

    bool operator==(const VellumixUsage &) const = default;
};
