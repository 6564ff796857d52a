#pragma once

#include "identity/identity_user.h"
#include "identity/session_lost_error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <optional>

// What a sign-in yields: the user may be absent, callers then read the current user.
struct IdentityCredential {
    std::optional<IdentityUser> user;
};

// The identity provider as the application uses it. Every asynchronous operation may throw IdentityError
// (or another exception for failures that carry no code).
class IdentityProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~IdentityProvider() override = default;

    // Non-empty once a default app exists.
    virtual bool hasApps() const = 0;
    virtual QCoro::Task<> initializeDefaultApp() = 0;

    virtual std::optional<IdentityUser> currentUser() const = 0;
    // Why there is no current user although there was one, or one was remembered; absent after a sign-in
    // or a sign-out.
    virtual std::optional<SessionLostError> lostSession() const { return std::nullopt; }

    virtual QCoro::Task<IdentityCredential> signInWithEmailAndPassword(QString email, QString password) = 0;
    virtual QCoro::Task<IdentityCredential> createUserWithEmailAndPassword(QString email, QString password) = 0;
    virtual QCoro::Task<IdentityCredential> signInWithProvider(QString providerId, QStringList scopes) = 0;
    virtual QCoro::Task<> updateDisplayName(QString displayName) = 0;
    virtual QCoro::Task<> reloadUser() = 0;
    // The current user's ID token; empty when there is none.
    virtual QCoro::Task<QString> idToken(bool forceRefresh) = 0;
    virtual QCoro::Task<> signOut() = 0;

Q_SIGNALS:
    // Emitted after every sign-in and sign-out, carrying the user or nothing.
    void authStateChanged(const std::optional<IdentityUser> &user);
};

// The Google Sign-In client; touched only at sign-out.
class GoogleSignInClient {
public:
    virtual ~GoogleSignInClient() = default;
    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<> disconnect() = 0;
};
