#pragma once

#include "net/qt_http_client.h"

#include <QHash>
#include <QString>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <optional>

// The running dev stack as its env file (VELLUMIX_DEVSTACK_ENV) describes it, with its test-only admin
// routes. Tests skip when there is no stack:
//     auto stack = Devstack::load(); if (!stack) GTEST_SKIP() << Devstack::missingReason();
class Devstack final {
public:
    static std::optional<Devstack> load();
    static QString missingReason();
    // An e-mail address no earlier run used: "<prefix>-<8 hex digits>@example.com".
    static QString uniqueEmail(const QString &prefix);

    QString value(const QString &key) const { return m_values.value(key); }
    QString serviceBaseUrl() const { return value(QStringLiteral("VELLUMIX_SERVICE_BASE_URL")); }
    QString emulatorHost() const { return value(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST")); }
    QString adminUrl() const { return value(QStringLiteral("VELLUMIX_DEVSTACK_ADMIN_URL")); }
    QString firebaseProject() const { return value(QStringLiteral("VELLUMIX_FIREBASE_PROJECT")); }

    // Points the identity provider of this process at the stack's Auth emulator and options.
    void exportIdentityEnvironment() const;
    // Points everything the application's accessors build at the stack: identity and service base URL.
    void exportApplicationEnvironment() const;

    // Admin routes; each throws std::runtime_error when the stack refuses.
    void reset();
    boost::json::array requests(const QString &path = {});
    void clearRequests();
    boost::json::array outbox();
    void addFault(const boost::json::object &fault);
    void clearFaults();
    // Any JSON call to the stack or its peers (the service API, the emulator); throws on a non-2xx answer.
    boost::json::value json(QByteArray method, const QString &url, const boost::json::object &body = {},
                            QList<HttpHeader> headers = {});
    // Replaces what the release endpoint answers.
    void setRelease(const boost::json::object &document);
    // The Auth emulator's own admin call: disables an account.
    void disableUser(const QString &uid);
    // The same: deletes an account.
    void deleteUser(const QString &uid);

private:
    explicit Devstack(QHash<QString, QString> values) : m_values(std::move(values)) {}
    boost::json::value call(QByteArray method, QUrl url, QByteArray body = {}, QList<HttpHeader> headers = {});

    QHash<QString, QString> m_values;
    std::shared_ptr<QtHttpClient> m_http = std::make_shared<QtHttpClient>();
};
