#pragma once

#include <QString>
#include <QUrl>

// The scheme and host of the cloud service. The build sets a default; VELLUMIX_SERVICE_BASE_URL overrides
// it for development. Only https is accepted, or plain http to a loopback host.
class ServiceBaseUrl final {
public:
    ServiceBaseUrl() = delete;

    // The override when it is acceptable, else the build's default; without a final "/".
    static QString resolve();
    static bool isAcceptable(const QString &url);
    // A blob URL handed out by the service: the same schemes and hosts, with any path and query.
    static bool isAcceptableTransferUrl(const QString &url);
    static QString withoutTrailingSlash(QString url);
};
