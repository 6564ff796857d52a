#pragma once

#include <QDateTime>
#include <QString>

#include <boost/json/object.hpp>

#include <optional>

class LocalTimeConverter;

// One entry of the local file index: where a file lies locally and in the cloud, and what was last known of
// its cloud copy. A value: an entry changes by building a new one.
struct VellumixFile {
    QString id;
    QString name;
    QString relativePath;
    QString localPath;
    qint64 sizeBytes = 0;
    QDateTime modifiedAt; // an instant, local or UTC; stored as local time
    std::optional<QString> mimeType;
    std::optional<QString> cloudFileId;
    qint64 cloudSizeBytes = 0;
    std::optional<QDateTime> cloudUpdatedAt;
    bool isOnlineOnly = false;

    // The stored object form, members in a fixed order.
    boost::json::object toJson() const;
    // Absent or null members take their defaults; see the stored form. With `localTimes`, local times
    // come back as the same instants in UTC (for a whole index at once).
    static VellumixFile fromJson(const boost::json::object &json, LocalTimeConverter *localTimes = nullptr);

    // SHA-1 of the UTF-8 bytes of a cloud path, 40 lower-case hexadecimal digits.
    static QString stableId(const QString &relativePath);
    // "{sizeBytes}:{milliseconds since the epoch, floored}".
    static QString changeKey(qint64 sizeBytes, const QDateTime &modifiedAt);
    QString changeKey() const { return changeKey(sizeBytes, modifiedAt); }
    // Whether `key` is this file's change key, compared without building it: most files of a run did not
    // change.
    bool hasChangeKey(QStringView key) const;

    bool operator==(const VellumixFile &other) const = default;
    // The order of the index and of a scan: by cloud path, in UTF-16 units.
    static bool pathLess(const VellumixFile &a, const VellumixFile &b) { return a.relativePath < b.relativePath; }
};
