#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Protects small secrets (session and refresh tokens) for the current user before they are written to
// disk. Asynchronous because a platform may have to ask a key store first.
class DataProtection {
public:
    virtual ~DataProtection() = default;

    // Both throw (a LocalFileException with its reason where a key file could not be read) when the key
    // cannot be had: that is never the same as a wrong key.
    virtual QCoro::Task<QByteArray> protect(QByteArray plain) = 0;
    // std::nullopt when the bytes cannot be unprotected with the key (another user, another key, damaged).
    virtual QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray protectedBytes) = 0;

    // The stored text form (ProtectedText) of a UTF-8 secret.
    QCoro::Task<QString> protectText(QString plain);
    // A stored value: text not in protected form reads unchanged; one that cannot be unprotected reads as
    // absent.
    QCoro::Task<std::optional<QString>> unprotectText(QString stored);

    // The protection that services use when they were given none; set once at start-up (and by tests).
    static DataProtection *processDefault();
    static void setProcessDefault(DataProtection *protection);
};
