#pragma once

#include "identity/identity_error.h"
#include "identity/identity_provider.h"

#include <functional>

// A scriptable identity provider for unit and screen tests. Each operation records its call and then runs
// the matching `on...` hook when one is set; hooks may throw IdentityError to simulate failures.
class FakeIdentityProvider final : public IdentityProvider {
    Q_OBJECT
public:
    bool apps = true;
    std::function<void()> onInitializeDefaultApp;
    std::optional<IdentityUser> user;
    // Why `user` is absent, as the real provider tells after it ended a session itself.
    std::optional<SessionLostError> lost;
    QString token = QStringLiteral("id-token");
    std::function<IdentityCredential(const QString &, const QString &)> onSignIn;
    std::function<IdentityCredential(const QString &, const QString &)> onCreateUser;
    std::function<IdentityCredential(const QString &, const QStringList &)> onSignInWithProvider;
    std::function<void()> onSignOut;
    std::function<QString(bool)> onIdToken;
    std::function<void(const QString &)> onUpdateDisplayName;
    std::function<void()> onReloadUser;
    QStringList calls;

    bool hasApps() const override { return apps; }
    QCoro::Task<> initializeDefaultApp() override;
    std::optional<IdentityUser> currentUser() const override { return user; }
    std::optional<SessionLostError> lostSession() const override { return lost; }
    QCoro::Task<IdentityCredential> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<IdentityCredential> createUserWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<IdentityCredential> signInWithProvider(QString providerId, QStringList scopes) override;
    QCoro::Task<> updateDisplayName(QString displayName) override;
    QCoro::Task<> reloadUser() override;
    QCoro::Task<QString> idToken(bool forceRefresh) override;
    QCoro::Task<> signOut() override;

    // Simulates a sign-in state event from the provider.
    void emitState(const std::optional<IdentityUser> &newUser);
};
