#pragma once

#include "platform/data_protection.h"

#include <QObject>
#include <QString>

// AES-256-GCM under a per-user key. The key lives in the Secret Service (through QtKeychain); where no
// Secret Service answers, it lives in a key file readable by the user alone. Only a missing key file is
// made anew; one that cannot be read, or has the wrong length, is a failure with its reason. Protected
// bytes are version (1) | nonce (12) | ciphertext | tag (16).
class LinuxDataProtection final : public QObject, public DataProtection {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinuxDataProtection)
public:
    static constexpr int secretServiceTimeoutMs = 5000;

    // `useSecretService` false goes straight to the key file (tests, headless runs).
    explicit LinuxDataProtection(QString keyFilePath, bool useSecretService = true, QObject *parent = nullptr);

    QCoro::Task<QByteArray> protect(QByteArray plain) override;
    QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray protectedBytes) override;

    // Whether a Secret Service can be asked at all: only with a session bus to ask it on.
    static bool secretServiceLikelyAvailable();

Q_SIGNALS:
    void keyLoaded();

private:
    QCoro::Task<QByteArray> key();
    QCoro::Task<std::optional<QByteArray>> keyFromSecretService();
    QByteArray keyFromFile() const;

    QString m_keyFilePath;
    bool m_useSecretService;
    QByteArray m_key;
    bool m_loading = false;
};
