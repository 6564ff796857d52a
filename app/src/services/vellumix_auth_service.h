#pragma once

#include "identity/identity_provider.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

// The account service: starts the identity provider, restores the signed-in user, signs users in and out,
// and keeps one German message of the last failure or success for the screens.
class VellumixAuthService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixAuthService)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY changed)
    Q_PROPERTY(bool hasCurrentUser READ hasCurrentUser NOTIFY changed)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(QString infoMessage READ infoMessageText NOTIFY changed)
    Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY changed)
public:
    explicit VellumixAuthService(IdentityProvider *identity, QObject *parent = nullptr);

    QCoro::Task<> initialize();

    const std::optional<IdentityUser> &currentUser() const { return m_currentUser; }
    bool hasCurrentUser() const { return m_currentUser.has_value(); }
    bool isInitialized() const { return m_isInitialized; }
    bool isFirebaseReady() const { return m_isFirebaseReady; }
    bool isGoogleSignInInitialized() const { return m_isGoogleSignInInitialized; }
    bool isBusy() const { return m_isBusy; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<QString> &infoMessage() const { return m_infoMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    QString infoMessageText() const { return m_infoMessage.value_or(QString()); }
    QString accountLabel() const;

Q_SIGNALS:
    void changed();

private:
    void notifyListeners() { Q_EMIT changed(); }

    IdentityProvider *m_identity;
    std::optional<IdentityUser> m_currentUser;
    bool m_isInitialized = false;
    bool m_isFirebaseReady = false;
    bool m_isGoogleSignInInitialized = false;
    bool m_isBusy = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_infoMessage;
};
