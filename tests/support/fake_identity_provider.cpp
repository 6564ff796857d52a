/*
 * Plays the identity service in memory: each asynchronous operation first writes a line to
 * `calls`, then runs its hook, then gives its default answer or effect. Because the line comes
 * first, a call whose hook throws is still on record. `user` is the state they share; the sign-in
 * operations neither set it nor send a signal, so a test calls emitState() for that.
 */
#include "support/fake_identity_provider.h"

QCoro::Task<> FakeIdentityProvider::initializeDefaultApp()
{
    calls << QStringLiteral("initializeDefaultApp");
    if (onInitializeDefaultApp)
        onInitializeDefaultApp();
    co_return;
}

QCoro::Task<IdentityCredential> FakeIdentityProvider::signInWithEmailAndPassword(QString email, QString password)
{
    calls << QStringLiteral("signIn:%1:%2").arg(email, password);
    // The hook's credential replaces the default one, which carries whatever `user` holds.
    if (onSignIn)
        co_return onSignIn(email, password);
    co_return IdentityCredential{user};
}

QCoro::Task<IdentityCredential> FakeIdentityProvider::createUserWithEmailAndPassword(QString email, QString password)
{
    calls << QStringLiteral("createUser:%1:%2").arg(email, password);
    if (onCreateUser)
        co_return onCreateUser(email, password);
    co_return IdentityCredential{user};
}

QCoro::Task<IdentityCredential> FakeIdentityProvider::signInWithProvider(QString providerId, QStringList scopes)
{
    calls << QStringLiteral("signInWithProvider:%1:%2").arg(providerId, scopes.join(u','));
    if (onSignInWithProvider)
        co_return onSignInWithProvider(providerId, scopes);
    co_return IdentityCredential{user};
}

QCoro::Task<> FakeIdentityProvider::updateDisplayName(QString displayName)
{
    calls << QStringLiteral("updateDisplayName:%1").arg(displayName);
    if (onUpdateDisplayName)
        onUpdateDisplayName(displayName);
    // A hook that throws skips this, so the old name stays.
    if (user)
        user->displayName = displayName;
    co_return;
}

QCoro::Task<> FakeIdentityProvider::reloadUser()
{
    calls << QStringLiteral("reloadUser");
    if (onReloadUser)
        onReloadUser();
    co_return;
}

QCoro::Task<QString> FakeIdentityProvider::idToken(bool forceRefresh)
{
    calls << QStringLiteral("idToken:%1").arg(forceRefresh ? u"forced" : u"cached");
    if (onIdToken)
        co_return onIdToken(forceRefresh);
    co_return QString(token); // a copy: QCoro moves from a named lvalue it is given
}

QCoro::Task<> FakeIdentityProvider::signOut()
{
    calls << QStringLiteral("signOut");
    if (onSignOut)
        onSignOut();
    // Cleared before the signal, so that a slot asking currentUser() finds nobody; a throwing hook
    // leaves the session as it was.
    user.reset();
    Q_EMIT authStateChanged(std::nullopt);
    co_return;
}

void FakeIdentityProvider::emitState(const std::optional<IdentityUser> &newUser)
{
    user = newUser;
    Q_EMIT authStateChanged(newUser);
}
