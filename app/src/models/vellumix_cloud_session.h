#pragma once

#include <QString>

#include <optional>

// A session of the cloud service, bound to the identity provider's user it was issued for.
struct VellumixCloudSession {
    QString token;
    QString userId;
    QString provider = QStringLiteral("firebase");
    std::optional<QString> firebaseUid;
    std::optional<QString> email;
    std::optional<QString> displayName;

    QString authorizationHeader() const { return QStringLiteral("Bearer ") + token; }

    bool operator==(const VellumixCloudSession &) const = default;
};
