/*
 * Runs sign-in, registration, password reset and sign-out as coroutines over an identity provider
 * and a cloud client, and turns their failures into German messages. Each user operation passes
 * beginOperation, which admits one at a time, then hands its steps to runOperation, which stores
 * the success text or the failure message and ends busy. The sign-in and registration steps bring
 * up the provider through requireFirebaseReady, fill m_currentUser and bind it to a cloud session.
 * initialize restores a remembered user first and only then follows later changes of the provider.
 */
#include "services/vellumix_auth_service.h"
#include "utils/detached_tasks.h"

#include "identity/identity_error.h"
#include "services/failure_message.h"
#include "services/vellumix_auth_exception.h"
#include "services/vellumix_cloud_api_service.h"
#include "utils/run_keeping_failure.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <stdexcept>

namespace {

const QString emailPasswordFallback =
    QStringLiteral("Firebase ist noch nicht bereit. Prüfe die Firebase-Konfiguration für E-Mail/Passwort.");

// The identity provider's code of a failure that came from there.
std::optional<QString> identityCodeOf(const std::exception_ptr &failure)
{
    // An exception_ptr shows its type only by being rethrown, so the pointer must not be null.
    // Types other than IdentityError answer nullopt instead of escaping.
    try {
        std::rethrow_exception(failure);
    } catch (const IdentityError &error) {
        return error.code();
    } catch (...) {
        return std::nullopt;
    }
}

// The text form the rules of the text form read; a failure that is no exception at all reads as a bare one.
QString textFormOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Exception: Unbekannter Fehler.");
    }
}

// The messages of the rules of the text form, in their order, for what a failure points at.
std::optional<QString> messageForSigns(const FailureSigns &signs)
{
    using Sign = FailureSigns::Sign;
    // The first sign that matches wins, so the order decides when a failure carries several: with
    // both NotConfigured and Network set, the answer is the configuration text, not the connection
    // text. No match leaves the choice to the caller.
    if (signs.has(Sign::NotConfigured))
        return QStringLiteral("Firebase ist für die Desktop-App noch nicht konfiguriert. Kopiere die passende "
                              "GoogleService-Info.plist nach macos/Runner und prüfe Google/Apple in Firebase.");
    if (signs.has(Sign::Cancelled))
        return QStringLiteral("Die Anmeldung wurde abgebrochen.");
    if (signs.has(Sign::GoogleSignIn))
        return QStringLiteral("Google Anmeldung ist noch nicht vollständig eingerichtet. Prüfe Google in Firebase und "
                              "die Desktop-Konfiguration.");
    if (signs.has(Sign::Provider))
        return QStringLiteral("Apple Anmeldung ist in Firebase noch nicht vollständig eingerichtet oder die "
                              "Sign-in-with-Apple-Capability fehlt.");
    if (signs.has(Sign::Network))
        return QStringLiteral("Keine Verbindung zur Anmeldung. Bitte Internetverbindung prüfen.");
    return std::nullopt;
}

QString withoutFirst(QString text, const QString &part)
{
    const qsizetype found = text.indexOf(part);
    if (found >= 0)
        text.remove(found, part.size());
    return text;
}

} // namespace

// Holds what differs between the federated sign-ins, so federatedSteps can serve both. The
// instances are static, which lets that coroutine keep a reference to one across its suspensions.
struct VellumixAuthService::FederatedProvider {
    QString providerId;
    QStringList scopes;
    // Said when the identity provider is not ready, with what it points at.
    QString notReady;
    FailureSigns notReadySigns;
    QString noUser;
    QString success;
};

// The Google text names the configuration file and so reads as the message of a missing configuration.
const VellumixAuthService::FederatedProvider VellumixAuthService::googleProvider{
    QStringLiteral("google.com"),
    {QStringLiteral("email")},
    QStringLiteral("Firebase ist noch nicht bereit. Prüfe GoogleService-Info.plist bzw. die Firebase-Konfiguration "
                   "für Desktop."),
    {FailureSigns::Sign::NotConfigured},
    QStringLiteral("Google Anmeldung wurde nicht abgeschlossen."),
    QStringLiteral("Du bist mit Google eingeloggt."),
};

const VellumixAuthService::FederatedProvider VellumixAuthService::appleProvider{
    QStringLiteral("apple.com"),
    {QStringLiteral("email"), QStringLiteral("name")},
    QStringLiteral("Firebase ist noch nicht bereit. Prüfe die Apple-Login-Konfiguration für Desktop."),
    {},
    QStringLiteral("Apple Anmeldung wurde nicht abgeschlossen."),
    QStringLiteral("Du bist mit Apple eingeloggt."),
};

VellumixAuthService::VellumixAuthService(IdentityProvider *identity, VellumixCloudApiService *cloud,
                                         GoogleSignInClient *google, QObject *parent)
    : QObject(parent), m_identity(identity), m_cloud(cloud), m_google(google)
{
}

VellumixCloudApiService &VellumixAuthService::cloud() const
{
    if (!m_cloud)
        throw std::logic_error("the authentication service has no cloud client");
    return *m_cloud;
}

// ---- Start-up and the follower ------------------------------------------------------------------------

QCoro::Task<> VellumixAuthService::initialize(SessionAtStart session)
{
    // A finished start is not repeated, which also keeps the signal from being connected a second
    // time.
    if (m_isInitialized)
        co_return;
    m_isFirebaseReady = co_await initializeFirebaseIfNeeded();
    if (m_isFirebaseReady) {
        m_currentUser = m_identity->currentUser();
        // With KeepStored the stored session stays untouched. The renewal is silent: its failure
        // sets no message and does not stop the start.
        if (m_currentUser && session == SessionAtStart::Renew)
            co_await refreshCloudSessionForCurrentUser(true);
        // The renewal may have found the account gone; nobody followed the provider yet to hear of it.
        m_currentUser = m_identity->currentUser();
        if (!m_currentUser)
            showLostSession();
        // Connected after the restore, so a state change during the renewal does not start a
        // second refresh beside it; the second read of currentUser picks up that change instead.
        connect(m_identity, &IdentityProvider::authStateChanged, this, &VellumixAuthService::followAuthState);
    }
    // Set even when the provider did not start; requireFirebaseReady tries the start again at the
    // next operation that needs it.
    m_isInitialized = true;
    notifyListeners();
}

void VellumixAuthService::followAuthState(const std::optional<IdentityUser> &user)
{
    // Runs between other operations; nobody awaits it.
    DetachedTasks::instance().start(followAuthStateAsync(user), QStringLiteral("Following the signed-in user"));
}

// Takes the user by value, because the signal's argument is a reference that may be gone once the
// coroutine has suspended.
QCoro::Task<> VellumixAuthService::followAuthStateAsync(std::optional<IdentityUser> user)
{
    m_currentUser = std::move(user);
    if (m_currentUser)
        co_await refreshCloudSessionForCurrentUser(true);
    else
        showLostSession();
    notifyListeners();
}

void VellumixAuthService::showLostSession()
{
    if (const auto lost = m_identity->lostSession())
        setFailure(std::make_exception_ptr(*lost));
}

// ---- The frame of the user operations -----------------------------------------------------------------

bool VellumixAuthService::beginOperation()
{
    // A second operation is refused before anything is touched, so it cannot wipe the messages of
    // the running one. No suspension lies between this check and setting the flag. A caller that
    // gets true must reach endOperation, or later operations stay refused.
    if (m_isBusy)
        return false;
    m_isBusy = true;
    m_errorMessage.reset();
    m_infoMessage.reset();
    notifyListeners();
    return true;
}

void VellumixAuthService::endOperation()
{
    m_isBusy = false;
    notifyListeners();
}

QCoro::Task<bool> VellumixAuthService::runOperation(std::function<QCoro::Task<QString>()> steps)
{
    // An absent optional marks a failure; an empty text would still count as success. On failure
    // the handler has already stored the message and ended busy, so that path must not call
    // endOperation again.
    const std::optional<QString> successText = co_await runKeepingFailure(std::move(steps), [this](const std::exception_ptr &failure) {
        // Busy ends and listeners hear of it even if producing the message fails.
        const auto done = qScopeGuard([this] { endOperation(); });
        setFailure(failure);
    });
    if (!successText)
        co_return false;
    // Set before busy ends, so listeners woken by the signal see the finished state together with
    // its text.
    m_infoMessage = *successText;
    endOperation();
    co_return true;
}

QCoro::Task<bool> VellumixAuthService::signInWithEmailPassword(QString email, QString password)
{
    if (!beginOperation())
        co_return false;
    // Capturing by reference works because the lambda is no coroutine itself and this frame stays
    // alive while it awaits. The arguments are moved into the parameters of signInSteps, so the
    // lambda may be called only once.
    co_return co_await runOperation([&] { return signInSteps(std::move(email), std::move(password)); });
}

QCoro::Task<bool> VellumixAuthService::registerWithEmailPassword(QString displayName, QString email, QString password)
{
    if (!beginOperation())
        co_return false;
    co_return co_await runOperation(
        [&] { return registerSteps(std::move(displayName), std::move(email), std::move(password)); });
}

QCoro::Task<bool> VellumixAuthService::sendPasswordResetForEmail(QString email)
{
    if (!beginOperation())
        co_return false;
    co_return co_await runOperation([&] { return passwordResetSteps(std::move(email)); });
}

QCoro::Task<bool> VellumixAuthService::signInWithGoogle()
{
    if (!beginOperation())
        co_return false;
    co_return co_await runOperation([this] { return federatedSteps(googleProvider); });
}

QCoro::Task<bool> VellumixAuthService::signInWithApple()
{
    if (!beginOperation())
        co_return false;
    co_return co_await runOperation([this] { return federatedSteps(appleProvider); });
}

QCoro::Task<> VellumixAuthService::signOut()
{
    if (!beginOperation())
        co_return;
    co_await runOperation([this] { return signOutSteps(); });
}

// The awaitable operation takes its texts by value, so the copies live in its coroutine and the
// references from QML need not outlast this call. The same holds for the other start methods with
// arguments.
QCoro::QmlTask VellumixAuthService::startSignInWithEmailPassword(const QString &email, const QString &password)
{
    return signInWithEmailPassword(email, password);
}

QCoro::QmlTask VellumixAuthService::startRegisterWithEmailPassword(const QString &displayName, const QString &email,
                                                         const QString &password)
{
    return registerWithEmailPassword(displayName, email, password);
}

QCoro::QmlTask VellumixAuthService::startSendPasswordResetForEmail(const QString &email)
{
    return sendPasswordResetForEmail(email);
}

QCoro::QmlTask VellumixAuthService::startSignInWithGoogle()
{
    return signInWithGoogle();
}

QCoro::QmlTask VellumixAuthService::startSignInWithApple()
{
    return signInWithApple();
}

QCoro::QmlTask VellumixAuthService::startSignOut()
{
    return signOut();
}

// ---- Steps of the operations --------------------------------------------------------------------------

QCoro::Task<QString> VellumixAuthService::signInSteps(QString email, QString password)
{
    email = normalizeEmail(email);
    password = password.trimmed();
    // Checked before the provider is started, so bad input fails without any request. The minimum
    // length is not asked for here: a password of seven characters still goes to the provider.
    validateEmailAndPassword(email, password, false);
    co_await requireFirebaseReady(emailPasswordFallback);
    const IdentityCredential credential = co_await m_identity->signInWithEmailAndPassword(email, password);
    m_currentUser = credential.user ? credential.user : m_identity->currentUser();
    if (!m_currentUser)
        throw VellumixAuthException(QStringLiteral("E-Mail-Login wurde nicht abgeschlossen."));
    // Not silent: a refused cloud session puts its message into errorMessage but does not end the
    // steps, so the sign-in still answers true and infoMessage is set as well.
    co_await refreshCloudSessionForCurrentUser(false);
    co_return QStringLiteral("Du bist eingeloggt.");
}

QCoro::Task<QString> VellumixAuthService::registerSteps(QString displayName, QString email, QString password)
{
    email = normalizeEmail(email);
    password = password.trimmed();
    displayName = displayName.trimmed();
    validateEmailAndPassword(email, password, true);
    co_await requireFirebaseReady(emailPasswordFallback);
    const IdentityCredential credential = co_await m_identity->createUserWithEmailAndPassword(email, password);
    if (!displayName.isEmpty() && credential.user) {
        co_await m_identity->updateDisplayName(displayName);
        co_await m_identity->reloadUser();
    }
    // Read after the reload, because credential.user was taken before the display name was set;
    // that older copy serves only when the provider has no current user. Sign-in asks in the
    // opposite order.
    m_currentUser = m_identity->currentUser();
    if (!m_currentUser)
        m_currentUser = credential.user;
    if (!m_currentUser)
        throw VellumixAuthException(QStringLiteral("E-Mail-Registrierung wurde nicht abgeschlossen."));
    co_await refreshCloudSessionForCurrentUser(false);
    const bool verificationSent = co_await sendCustomVerificationForCurrentUser();
    co_return verificationSent
        ? QStringLiteral("Dein Vellumix Konto wurde erstellt. Wir haben dir eine Bestätigungs-E-Mail gesendet.")
        : QStringLiteral("Dein Vellumix Konto wurde erstellt.");
}

QCoro::Task<QString> VellumixAuthService::passwordResetSteps(QString email)
{
    email = normalizeEmail(email);
    validateEmail(email);
    co_await requireFirebaseReady(
        QStringLiteral("Firebase ist noch nicht bereit. Prüfe die Firebase-Konfiguration für Passwort zurücksetzen."));
    // The mail goes out through the cloud client, not the identity provider. The success text
    // leaves open whether the address has an account.
    co_await cloud().requestPasswordResetEmail(email);
    co_return QStringLiteral("Wenn die Adresse bei Vellumix registriert ist, wurde eine Passwort-E-Mail versendet.");
}

QCoro::Task<QString> VellumixAuthService::federatedSteps(const FederatedProvider &provider)
{
    co_await requireFirebaseReady(provider.notReady, provider.notReadySigns);
    const IdentityCredential credential = co_await m_identity->signInWithProvider(provider.providerId, provider.scopes);
    m_currentUser = credential.user ? credential.user : m_identity->currentUser();
    if (!m_currentUser)
        throw VellumixAuthException(provider.noUser);
    co_await refreshCloudSessionForCurrentUser(false);
    co_return provider.success;
}

QCoro::Task<QString> VellumixAuthService::signOutSteps()
{
    // The provider comes first: if its sign-out throws, m_currentUser and the cloud session are
    // left as they were and the operation reports the failure.
    if (m_isFirebaseReady && m_identity)
        co_await m_identity->signOut();
    co_await disconnectGoogleIfNeeded();
    // Cleared before the cloud call, so this service holds no user even when clearing the session
    // fails.
    m_currentUser.reset();
    co_await cloud().clearSession();
    co_return QStringLiteral("Du wurdest abgemeldet.");
}

// ---- Private steps ------------------------------------------------------------------------------------

QCoro::Task<bool> VellumixAuthService::initializeFirebaseIfNeeded()
{
    // Without a provider object the answer is false and no message is set, so requireFirebaseReady
    // falls back to its caller's text.
    if (!m_identity)
        co_return false;
    if (m_identity->hasApps())
        co_return true;
    const bool started = co_await runKeepingFailure([this] { return m_identity->initializeDefaultApp(); },
                                                    [this](const std::exception_ptr &failure) { setFailure(failure); });
    co_return started && m_identity->hasApps();
}

QCoro::Task<> VellumixAuthService::requireFirebaseReady(QString fallback, FailureSigns fallbackSigns)
{
    // Tries the start again on each call until it succeeds, so a provider that failed at launch
    // can still come up later. beginOperation has cleared errorMessage, so a failed start here
    // leaves its own message for the check below.
    if (!m_isFirebaseReady)
        m_isFirebaseReady = co_await initializeFirebaseIfNeeded();
    if (m_isFirebaseReady)
        co_return;
    // The message of the failed start is finished already; it points at nothing more.
    if (m_errorMessage)
        throw VellumixAuthException(*m_errorMessage);
    throw VellumixAuthException(fallback, fallbackSigns);
}

QCoro::Task<> VellumixAuthService::refreshCloudSessionForCurrentUser(bool silent)
{
    const std::optional<IdentityUser> user =
        m_isFirebaseReady && m_identity ? m_identity->currentUser() : std::optional<IdentityUser>();
    if (!user)
        co_return;
    const std::optional<VellumixCloudSession> session =
        co_await runKeepingFailure([&] { return cloud().authenticateWithFirebaseUser(*user); },
                                   [this, silent](const std::exception_ptr &failure) {
                                       // The silent callers run at start-up and between
                                       // operations, where a failed renewal must not replace the
                                       // message on screen.
                                       if (!silent)
                                           setFailure(failure);
                                   });
    // Success clears an older error in both modes. After a failure the session is absent, so the
    // message just set stays.
    if (session)
        m_errorMessage.reset();
}

QCoro::Task<bool> VellumixAuthService::sendCustomVerificationForCurrentUser()
{
    const std::optional<IdentityUser> user =
        m_isFirebaseReady && m_identity ? m_identity->currentUser() : std::optional<IdentityUser>();
    if (!user || user->email.trimmed().isEmpty() || user->emailVerified)
        co_return false;
    // A refused mail only changes the success text.
    co_return co_await runKeepingFailure([&] { return cloud().requestEmailVerificationEmail(*user); },
                                         [](const std::exception_ptr &) {});
}

QCoro::Task<> VellumixAuthService::initializeGoogleSignInIfNeeded()
{
    if (m_isGoogleSignInInitialized || !m_google)
        co_return;
    co_await m_google->initialize();
    // Set only after the call has succeeded, so a failed initialisation is tried again at the next
    // sign-out.
    m_isGoogleSignInInitialized = true;
}

QCoro::Task<> VellumixAuthService::disconnectGoogleIfNeeded()
{
    // Failures of the Google Sign-In client never surface.
    const KeepFailure dropped = [](const std::exception_ptr &) {};
    // The client is disconnected only after its initialisation succeeded. Without a client that
    // step succeeds too, hence the separate check of m_google.
    if (!co_await runKeepingFailure([this] { return initializeGoogleSignInIfNeeded(); }, dropped) || !m_google)
        co_return;
    co_await runKeepingFailure([this] { return m_google->disconnect(); }, dropped);
}

// ---- Texts --------------------------------------------------------------------------------------------

QString VellumixAuthService::normalizeEmail(const QString &email)
{
    return email.trimmed().toLower();
}

void VellumixAuthService::validateEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.match(email).hasMatch())
        throw VellumixAuthException(QStringLiteral("Bitte gib eine gültige E-Mail-Adresse ein."));
}

void VellumixAuthService::validateEmailAndPassword(const QString &email, const QString &password,
                                                   bool requireMinimumLength)
{
    validateEmail(email);
    if (password.isEmpty())
        throw VellumixAuthException(QStringLiteral("Bitte gib dein Passwort ein."));
    // size() counts UTF-16 units: seven plain letters fail, eight pass. Only registration asks for
    // this.
    if (requireMinimumLength && password.size() < 8)
        throw VellumixAuthException(QStringLiteral("Dein Passwort muss mindestens 8 Zeichen lang sein."));
}

void VellumixAuthService::setFailure(const std::exception_ptr &failure)
{
    // The three fields change together. The copy of the message tells errorDetail which message
    // the detail belongs to, because errorMessage is reset elsewhere without touching the detail.
    m_errorMessage = friendlyAuthError(failure);
    m_errorDetail = FailureMessage::textForm(failure);
    m_errorDetailMessage = *m_errorMessage;
}

std::optional<QString> VellumixAuthService::errorDetail() const
{
    if (!m_errorMessage || *m_errorMessage != m_errorDetailMessage)
        return std::nullopt;
    return m_errorDetail;
}

QString VellumixAuthService::accountLabel() const
{
    // A display name or address made only of blanks falls through to the next choice.
    if (m_currentUser) {
        if (const QString name = m_currentUser->displayName.trimmed(); !name.isEmpty())
            return name;
        if (const QString email = m_currentUser->email.trimmed(); !email.isEmpty())
            return email;
        return QStringLiteral("Registriertes Vellumix Konto");
    }
    return QStringLiteral("Nicht angemeldet");
}

QString VellumixAuthService::friendlyAuthError(std::exception_ptr failure)
{
    // The order matters: a lost session, the provider's code, technical failures, then signs and
    // own messages, and last the bare text. A code missing from the table does not end the search;
    // it goes on below.
    if (auto lost = FailureMessage::sessionLost(failure))
        return *lost;
    const std::optional<QString> code = identityCodeOf(failure);
    if (code) {
        if (auto known = messageForIdentityCode(*code))
            return *known;
    }
    // The transport, a garbled answer or the disk: the system's own words would mean nothing to a user.
    if (auto technical = FailureMessage::technical(failure))
        return *technical;
    if (FailureMessage::isOwnKind(failure)) {
        if (auto known = messageForSigns(FailureMessage::signs(failure)))
            return *known;
        if (auto own = FailureMessage::ownMessage(failure))
            return *own;
        // An identity failure whose code the table lacks, with no sign or message of its own,
        // still reads as a failed sign-in.
        if (code)
            return QStringLiteral("Die Anmeldung ist fehlgeschlagen. Bitte versuche es erneut.");
        return FailureMessage::unexpected();
    }
    // A failure of no type of ours has only its text form. A bare "Exception: " text carries its message
    // after the prefix; anything else was never meant for a user.
    const QString text = textFormOf(failure);
    if (auto matched = messageForTextForm(text))
        return *matched;
    // The prefix is 11 characters long, so "Exception: Konto gesperrt" yields "Konto gesperrt".
    if (text.startsWith(QLatin1String("Exception: ")))
        return text.mid(11);
    return FailureMessage::unexpected();
}

std::optional<QString> VellumixAuthService::messageForIdentityCode(const QString &code)
{
    // Built once, on first use; keys must match exactly, including case. Unknown user, wrong
    // password and invalid credential share one text, so the screen does not tell which part was
    // wrong.
    static const QHash<QString, QString> byCode{
        {QStringLiteral("email-already-in-use"),
         QStringLiteral("Diese E-Mail-Adresse ist bereits registriert. Bitte einloggen oder Passwort zurücksetzen.")},
        {QStringLiteral("invalid-email"), QStringLiteral("Diese E-Mail-Adresse ist ungültig.")},
        {QStringLiteral("weak-password"), QStringLiteral("Das Passwort ist zu schwach. Bitte nutze mindestens 8 Zeichen.")},
        {QStringLiteral("user-disabled"), QStringLiteral("Dieses Konto wurde deaktiviert.")},
        {QStringLiteral("user-not-found"), QStringLiteral("E-Mail oder Passwort ist falsch.")},
        {QStringLiteral("wrong-password"), QStringLiteral("E-Mail oder Passwort ist falsch.")},
        {QStringLiteral("invalid-credential"), QStringLiteral("E-Mail oder Passwort ist falsch.")},
        {QStringLiteral("too-many-requests"), QStringLiteral("Zu viele Versuche. Bitte später erneut probieren.")},
        {QStringLiteral("network-request-failed"),
         QStringLiteral("Keine Verbindung zur Anmeldung. Bitte Internetverbindung prüfen.")},
        {QStringLiteral("operation-not-allowed"),
         QStringLiteral("Diese Anmeldemethode ist in Firebase noch nicht aktiviert.")},
    };
    if (const auto found = byCode.constFind(code); found != byCode.constEnd())
        return *found;
    return std::nullopt;
}

std::optional<QString> VellumixAuthService::messageForTextForm(const QString &textForm)
{
    return messageForSigns(FailureSigns::read(textForm));
}

// Works without the exception object. It differs from the other overload at its end: a text that
// matches nothing is shown without its prefixes instead of giving way to a general message.
QString VellumixAuthService::friendlyAuthError(const std::optional<QString> &identityCode, const QString &textForm)
{
    if (identityCode) {
        if (auto known = messageForIdentityCode(*identityCode))
            return *known;
    }
    if (auto matched = messageForTextForm(textForm))
        return *matched;
    // Our own exceptions read "VellumixAuthException: {message}": their class prefixes go first, so the
    // generic "Exception: " is not cut out of the middle of the class name.
    QString text = textForm;
    // Example: "VellumixAuthException: Nein" becomes "Nein" here. Cutting the generic prefix first
    // would leave "VellumixAuthNein".
    text = withoutFirst(text, QStringLiteral("VellumixAuthException: "));
    text = withoutFirst(text, QStringLiteral("VellumixCloudException: "));
    text = withoutFirst(text, QStringLiteral("Exception: "));
    return text;
}
