#pragma once

#include <QDateTime>
#include <QString>

#include <boost/json/object.hpp>

#include <optional>

// One configured sync folder. Immutable: changes make a new value through copyWith.
class VellumixSyncFolder final {
public:
    VellumixSyncFolder(QString path, QString cloudPrefix, std::optional<QString> bookmark = std::nullopt,
                       std::optional<QDateTime> addedAt = std::nullopt);

    const QString &path() const { return m_path; }
    // Relative cloud path of the folder's files; empty for the main folder.
    const QString &cloudPrefix() const { return m_cloudPrefix; }
    // Opaque access bookmark carried over from older settings; never created on this platform.
    const std::optional<QString> &bookmark() const { return m_bookmark; }
    const std::optional<QDateTime> &addedAt() const { return m_addedAt; }

    // The last path component ("\" and "/" both separate, trailing separators ignored), else the path.
    QString displayName() const;
    VellumixSyncFolder copyWith(const QString &path) const;

    boost::json::object toJson() const;
    static VellumixSyncFolder fromJson(const boost::json::object &json);

    bool operator==(const VellumixSyncFolder &) const = default;

private:
    QString m_path;
    QString m_cloudPrefix;
    std::optional<QString> m_bookmark;
    std::optional<QDateTime> m_addedAt;
};
