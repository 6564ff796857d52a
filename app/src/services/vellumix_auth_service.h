#pragma once

#include "identity/identity_provider.h"
#include "net/failure_signs.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

class VellumixCloudApiService;

// The account service: starts the identity provider, restores the signed-in user, signs users in and out,
// and keeps one German message of the last failure or success for the screens.
//
// The user operations are coroutines that answer true or false instead of failing. QML cannot await them:
// it calls the `start...` invokables, which start the operation and return at once; the outcome arrives
// through `changed()` (isBusy, errorMessage, infoMessage, hasCurrentUser), and the operation's own answer
// through the returned task's `then()`.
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
    // `cloud` binds each sign-in to a cloud session; `google` is the Google Sign-In client touched at
    // sign-out. Either may be null in tests that do not reach them.
    explicit VellumixAuthService(IdentityProvider *identity, VellumixCloudApiService *cloud = nullptr,
                                 GoogleSignInClient *google = nullptr, QObject *parent = nullptr);

    // What a start does with the cloud session of a remembered user. The application renews it at once; a
    // short command keeps the stored one, which is renewed anyway when the service no longer takes it.
    enum class SessionAtStart { Renew, KeepStored };

    QCoro::Task<> initialize(SessionAtStart session = SessionAtStart::Renew);
    QCoro::Task<bool> signInWithEmailPassword(QString email, QString password);
    QCoro::Task<bool> registerWithEmailPassword(QString displayName, QString email, QString password);
    QCoro::Task<bool> sendPasswordResetForEmail(QString email);
    QCoro::Task<bool> signInWithGoogle();
    QCoro::Task<bool> signInWithApple();
    QCoro::Task<> signOut();

    Q_INVOKABLE QCoro::QmlTask startSignInWithEmailPassword(const QString &email, const QString &password);
    Q_INVOKABLE QCoro::QmlTask startRegisterWithEmailPassword(const QString &displayName, const QString &email,
                                                    const QString &password);
    Q_INVOKABLE QCoro::QmlTask startSendPasswordResetForEmail(const QString &email);
    Q_INVOKABLE QCoro::QmlTask startSignInWithGoogle();
    Q_INVOKABLE QCoro::QmlTask startSignInWithApple();
    Q_INVOKABLE QCoro::QmlTask startSignOut();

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
    // The text form of the failure behind `errorMessage`, for diagnostics; absent when the message has none.
    std::optional<QString> errorDetail() const;

    // The German message for any failure.
    static QString friendlyAuthError(std::exception_ptr failure);
    // The same from a failure's identity-provider code (if it came from there) and its text form.
    static QString friendlyAuthError(const std::optional<QString> &identityCode, const QString &textForm);
    static std::optional<QString> messageForIdentityCode(const QString &code);
    static std::optional<QString> messageForTextForm(const QString &textForm);

    static QString normalizeEmail(const QString &email);
    // Throw VellumixAuthException with the validation texts.
    static void validateEmail(const QString &email);
    static void validateEmailAndPassword(const QString &email, const QString &password, bool requireMinimumLength);

Q_SIGNALS:
    void changed();

private:
    void notifyListeners() { Q_EMIT changed(); }
    bool beginOperation();
    // Runs an operation's steps: `infoMessage` takes their success text, `errorMessage` the message of their
    // failure; then busy ends. Answers whether they succeeded.
    QCoro::Task<bool> runOperation(std::function<QCoro::Task<QString>()> steps);
    void endOperation();
    // `errorMessage` takes the German message of the failure; its text form is kept beside it.
    void setFailure(const std::exception_ptr &failure);

    QCoro::Task<QString> signInSteps(QString email, QString password);
    QCoro::Task<QString> registerSteps(QString displayName, QString email, QString password);
    QCoro::Task<QString> passwordResetSteps(QString email);
    struct FederatedProvider;
    static const FederatedProvider googleProvider;
    static const FederatedProvider appleProvider;
    QCoro::Task<QString> federatedSteps(const FederatedProvider &provider);
    QCoro::Task<QString> signOutSteps();

    QCoro::Task<bool> initializeFirebaseIfNeeded();
    // Fails with the message of the provider's failed start, else with `fallback`, unless the provider is ready.
    QCoro::Task<> requireFirebaseReady(QString fallback, FailureSigns fallbackSigns = {});
    QCoro::Task<> refreshCloudSessionForCurrentUser(bool silent);
    QCoro::Task<bool> sendCustomVerificationForCurrentUser();
    QCoro::Task<> initializeGoogleSignInIfNeeded();
    QCoro::Task<> disconnectGoogleIfNeeded();
    void followAuthState(const std::optional<IdentityUser> &user);
    // `errorMessage` says why the provider has no user, when it ended the session itself.
    void showLostSession();
    QCoro::Task<> followAuthStateAsync(std::optional<IdentityUser> user);
    VellumixCloudApiService &cloud() const;

    IdentityProvider *m_identity;
    VellumixCloudApiService *m_cloud;
    GoogleSignInClient *m_google;
    std::optional<IdentityUser> m_currentUser;
    bool m_isInitialized = false;
    bool m_isFirebaseReady = false;
    bool m_isGoogleSignInInitialized = false;
    bool m_isBusy = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_infoMessage;
    QString m_errorDetail;
    QString m_errorDetailMessage; // the message `m_errorDetail` belongs to
};
