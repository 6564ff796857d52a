#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <boost/json/object.hpp>

#include <optional>

// One published release of the desktop client, as the release endpoint describes it.
struct VellumixReleaseInfo {
    QString platform;
    QString label = QStringLiteral("Desktop");
    QString version = QStringLiteral("0.0.0");
    qint64 buildNumber = 0;
    QString channel = QStringLiteral("stable");
    bool mandatory = false;
    bool updateAvailable = false;
    QString downloadUrl;
    QString directDownloadUrl;
    QString fileName = QStringLiteral("Vellumix-Setup");
    QStringList notes;
    bool isDismissed = false;

    // `installedVersion` decides `updateAvailable` when the answer does not say so; `defaultDownloadUrl` is
    // used when it names no download page.
    static VellumixReleaseInfo fromJson(const boost::json::object &json, const QString &installedVersion,
                                        const QString &defaultDownloadUrl);
    VellumixReleaseInfo copyWith(bool dismissed) const;
    // The members the banner shows, for QML.
    QVariantMap toVariantMap() const;

    // Version texts compare by their numbers between ".", "+" and "-"; a missing part counts as 0.
    static int compareVersions(const std::optional<QString> &a, const std::optional<QString> &b);
    static QList<qint64> versionParts(const std::optional<QString> &version);
    static qint64 asInt(const boost::json::value *value);
};
