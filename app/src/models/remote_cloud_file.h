#pragma once

#include <QDateTime>
#include <QString>

#include <boost/json/object.hpp>

#include <optional>

// One entry of the cloud listing.
struct RemoteCloudFile {
    QString id;
    QString relativePath;
    qint64 sizeBytes = 0;
    std::optional<QString> mimeType;
    std::optional<QDateTime> updatedAt;

    // Reads the service's member names and their older spellings ("fileId", "path", "size", ...).
    static RemoteCloudFile fromJson(const boost::json::object &json);

    bool operator==(const RemoteCloudFile &other) const = default;
};
