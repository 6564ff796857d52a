/*
 * Signs users in over Firebase's REST endpoints and keeps one account in memory and, with its
 * refresh token sealed, on disk. Requests go through post(), which turns transport and server
 * failures into IdentityError; sign-in answers become an Account that adopt() installs and
 * persist() writes. m_generation is the shared guard: it grows whenever the account is set or
 * dropped, so a coroutine resuming after an await can tell that its account is no longer current.
 * initializeDefaultApp() has to come first, because post() refuses to work without it; it also
 * brings back the remembered user.
 */
#include "identity/firebase_identity_provider.h"

#include "identity/identity_error.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrlQuery>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace {

// Integers are accepted as text, so 3600 and "3600" both give "3600". A missing key, null or
// another type gives an empty string, which callers cannot tell from an empty value.
QString textMember(const boost::json::object &object, std::string_view key)
{
    const auto *value = object.if_contains(key);
    if (!value)
        return {};
    if (value->is_string())
        return QString::fromStdString(std::string(value->get_string()));
    if (value->is_int64())
        return QString::number(value->get_int64());
    return {};
}

// Only a JSON true counts: the text "true", the number 1 and a missing key all give false.
bool flagMember(const boost::json::object &object, std::string_view key)
{
    const auto *value = object.if_contains(key);
    return value && value->is_bool() && value->get_bool();
}

boost::json::string jsonString(const QString &text)
{
    return boost::json::string(text.toStdString());
}

QByteArray jsonBytes(const boost::json::object &object)
{
    const std::string text = boost::json::serialize(object);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Turns a lifetime into a UTC point in time, counted from now on the local clock: "1800" read at
// 12:00 gives 12:30. Text that is not a number counts as one hour.
QDateTime expiryFrom(const QString &expiresInSeconds)
{
    bool ok = false;
    const qint64 seconds = expiresInSeconds.toLongLong(&ok);
    return QDateTime::currentDateTimeUtc().addSecs(ok ? seconds : 3600);
}

} // namespace

FirebaseIdentityProvider::FirebaseIdentityProvider(HttpClient &http, Storage storage, QObject *parent)
    : IdentityProvider(parent), m_http(http), m_storage(std::move(storage))
{
}

QString FirebaseIdentityProvider::codeForServerError(const QString &serverMessage)
{
    // The server may add a detail after the code: "WEAK_PASSWORD : too short" is looked up as
    // WEAK_PASSWORD and gives weak-password.
    const QString code = serverMessage.section(QStringLiteral(" : "), 0, 0).trimmed();
    // SessionLostError::causeForCode() is later asked about these values, so changing one can
    // change which failures sign the user out.
    static const QHash<QString, QString> codes{
        {QStringLiteral("EMAIL_EXISTS"), QStringLiteral("email-already-in-use")},
        {QStringLiteral("INVALID_EMAIL"), QStringLiteral("invalid-email")},
        {QStringLiteral("WEAK_PASSWORD"), QStringLiteral("weak-password")},
        {QStringLiteral("USER_DISABLED"), QStringLiteral("user-disabled")},
        {QStringLiteral("EMAIL_NOT_FOUND"), QStringLiteral("user-not-found")},
        {QStringLiteral("USER_NOT_FOUND"), QStringLiteral("user-not-found")},
        {QStringLiteral("INVALID_PASSWORD"), QStringLiteral("wrong-password")},
        {QStringLiteral("INVALID_LOGIN_CREDENTIALS"), QStringLiteral("invalid-credential")},
        {QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"), QStringLiteral("too-many-requests")},
        {QStringLiteral("OPERATION_NOT_ALLOWED"), QStringLiteral("operation-not-allowed")},
        {QStringLiteral("PASSWORD_LOGIN_DISABLED"), QStringLiteral("operation-not-allowed")},
        {QStringLiteral("TOKEN_EXPIRED"), QStringLiteral("user-token-expired")},
        {QStringLiteral("INVALID_REFRESH_TOKEN"), QStringLiteral("invalid-user-token")},
        {QStringLiteral("INVALID_ID_TOKEN"), QStringLiteral("invalid-user-token")},
    };
    if (const auto found = codes.constFind(code); found != codes.constEnd())
        return *found;
    // Unknown server codes keep their own name in our form, so they never match a known one.
    return code.toLower().replace(u'_', u'-');
}

QUrl FirebaseIdentityProvider::identityToolkitUrl(const QString &operation) const
{
    // With an emulator set, the service's host name moves into the path behind the emulator's
    // host, and the request uses plain http.
    const QString base = m_emulatorHost.isEmpty()
        ? QStringLiteral("https://identitytoolkit.googleapis.com/v1/accounts:%1").arg(operation)
        : QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:%2").arg(m_emulatorHost, operation);
    QUrl url(base);
    QUrlQuery query;
    // The URL is built before post() checks for the app, so missing options must be tolerated
    // here; post() then throws no-app and nothing is sent.
    query.addQueryItem(QStringLiteral("key"), m_options ? m_options->apiKey : QString());
    url.setQuery(query);
    return url;
}

QUrl FirebaseIdentityProvider::secureTokenUrl() const
{
    QUrl url(m_emulatorHost.isEmpty() ? QStringLiteral("https://securetoken.googleapis.com/v1/token")
                                      : QStringLiteral("http://%1/securetoken.googleapis.com/v1/token").arg(m_emulatorHost));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), m_options ? m_options->apiKey : QString());
    url.setQuery(query);
    return url;
}

// Gives the answer's JSON object for a 2xx status and throws IdentityError otherwise. The
// arguments are taken by value, so the coroutine owns them while it waits for the network.
QCoro::Task<boost::json::object> FirebaseIdentityProvider::post(QUrl url, QByteArray contentType, QByteArray body)
{
    if (!m_hasApp || !m_options)
        throw IdentityError(QStringLiteral("no-app"),
                            QStringLiteral("No Firebase App '[DEFAULT]' has been created - call initializeApp() first"),
                            FailureSigns());
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.setHeader("Content-Type", contentType);
    request.body = std::move(body);
    HttpResponse response;
    try {
        response = co_await m_http.send(std::move(request));
    } catch (const HttpTransportException &error) {
        throw IdentityError(QStringLiteral("network-request-failed"), QString::fromUtf8(error.what()),
                            {FailureSigns::Sign::Network});
    } catch (const HttpCancelledException &error) {
        // The program is on its way out: as without a connection, the account stays.
        throw IdentityError(QStringLiteral("network-request-failed"), QString::fromUtf8(error.what()),
                            {FailureSigns::Sign::Network});
    }

    // With an error code the parser does not throw on malformed text. A body that is no JSON
    // object, such as a proxy's HTML page, ends in internal-error below, even with status 200.
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(
        std::string_view(response.body.constData(), size_t(response.body.size())), ec);
    const bool isObject = !ec && value.is_object();
    if (response.status >= 200 && response.status <= 299 && isObject)
        co_return std::move(value.as_object());

    QString serverMessage;
    if (isObject)
        if (const auto *error = value.as_object().if_contains("error"); error && error->is_object())
            serverMessage = textMember(error->get_object(), "message");
    if (serverMessage.isEmpty())
        throw IdentityError(QStringLiteral("internal-error"),
                            QStringLiteral("The authentication server answered with status %1.").arg(response.status),
                            FailureSigns::forStatus(response.status));
    // "WEAK_PASSWORD : too short" leaves "too short" as the message; a bare "EMAIL_EXISTS" has no
    // detail, so the whole server message is used.
    const QString detail = serverMessage.section(QStringLiteral(" : "), 1).trimmed();
    throw IdentityError(codeForServerError(serverMessage), detail.isEmpty() ? serverMessage : detail);
}

QCoro::Task<boost::json::object> FirebaseIdentityProvider::callToolkit(QString operation, boost::json::object body)
{
    co_return co_await post(identityToolkitUrl(operation), "application/json", jsonBytes(body));
}

// ---- Start-up and persistence -------------------------------------------------------------------------

QCoro::Task<> FirebaseIdentityProvider::initializeDefaultApp()
{
    // A repeated call neither reads the options again nor restores again. After a failed search
    // for options the flag is still false, so a later call can succeed.
    if (m_hasApp)
        co_return;
    auto options = FirebaseOptions::locate(m_storage.optionsFolder);
    if (!options)
        throw IdentityError(QString(), QStringLiteral("FirebaseOptions could not be found: no firebase_options.json "
                                                      "beside the program or in its data folder, and no "
                                                      "VELLUMIX_FIREBASE_OPTIONS. The default app has not been configured."),
                            {FailureSigns::Sign::NotConfigured});
    m_options = std::move(options);
    m_emulatorHost = qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST").trimmed();
    // Set before restore(), whose token check goes through post() and would otherwise fail with
    // no-app.
    m_hasApp = true;
    co_await restore();
}

QCoro::Task<> FirebaseIdentityProvider::restore()
{
    using Cause = SessionLostError::Cause;
    // No stored file is the ordinary case of nobody being remembered, so no lost session is
    // recorded for it.
    if (m_storage.userFilePath.isEmpty() || m_account || !QFileInfo::exists(m_storage.userFilePath))
        co_return;
    QFile file(m_storage.userFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        // Keeps a refused read apart from a failing one in the exception that travels with the
        // lost session.
        const auto code = file.error() == QFileDevice::PermissionsError ? std::errc::permission_denied : std::errc::io_error;
        keepOutRemembered(Cause::StoredSignInUnreadable,
                          std::make_exception_ptr(std::filesystem::filesystem_error(
                              file.errorString().toStdString(), std::filesystem::path(m_storage.userFilePath.toStdU16String()),
                              std::make_error_code(code))));
        co_return;
    }
    // Reads at most 1 << 20 = 1048576 bytes. A longer file is cut there, normally no longer
    // parses, and then counts as damaged.
    const QByteArray bytes = file.read(1 << 20);
    file.close();
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(std::string_view(bytes.constData(), size_t(bytes.size())), ec);
    if (ec || !value.is_object()) {
        keepOutRemembered(Cause::StoredSignInDamaged, nullptr);
        co_return;
    }
    const auto &stored = value.get_object();
    std::optional<QString> refreshToken;
    // A key that cannot be read is not a wrong key: the stored user stays for when it can be read again.
    std::exception_ptr unreadable;
    // GCC mis-handles co_await inside a conditional expression: plain statements only.
    const QString sealed = textMember(stored, "refreshToken");
    try {
        // An empty sealed text or a missing unseal function leaves refreshToken unset, which
        // counts as damaged further down; an exception counts as unreadable. The file stays on
        // disk in both cases.
        if (!sealed.isEmpty() && m_storage.unseal)
            refreshToken = co_await m_storage.unseal(sealed);
    } catch (...) {
        unreadable = std::current_exception();
    }
    if (unreadable) {
        keepOutRemembered(Cause::StoredSignInUnreadable, unreadable);
        co_return;
    }
    Account account;
    account.user.uid = textMember(stored, "uid");
    account.user.email = textMember(stored, "email");
    account.user.displayName = textMember(stored, "displayName");
    account.user.emailVerified = flagMember(stored, "emailVerified");
    // Only the uid and the refresh token are indispensable; the address and the name may be empty.
    if (!refreshToken || refreshToken->isEmpty() || account.user.uid.isEmpty()) {
        keepOutRemembered(Cause::StoredSignInDamaged, nullptr);
        co_return;
    }
    // The ID token is not stored, so it starts empty and the first use of the account has to fetch
    // one.
    account.refreshToken = *refreshToken;
    m_account = std::move(account);
    ++m_generation;

    // A remembered account that was disabled or revoked meanwhile is signed out now. Start-up waits for that
    // check only a while: a network that swallows packets must not keep the app on its progress screen.
    m_startupCheckRunning = true;
    // Started without awaiting it, so it can outlive this function: if the wait below times out,
    // the check goes on and may still sign the user out later.
    checkRememberedAccount();
    // The check may have finished before it ever suspended. Its signal is then already gone, and
    // waiting for it would last the full timeout.
    if (m_startupCheckRunning)
        co_await qCoro(this, &FirebaseIdentityProvider::startupCheckFinished, std::chrono::milliseconds(m_storage.startupCheckWaitMs));
}

QCoro::Task<> FirebaseIdentityProvider::checkRememberedAccount()
{
    // Someone else may sign in while the request runs; the comparison below keeps a failure of the
    // old account from signing out the new one.
    const quint64 generation = m_generation;
    try {
        co_await refreshIdToken();
    } catch (const IdentityError &error) {
        // Without a connection the user stays and the next request tries again.
        if (const auto cause = SessionLostError::causeForCode(error.code()); cause && generation == m_generation && m_account)
            loseSession(SessionLostError(*cause, std::current_exception()));
    }
    m_startupCheckRunning = false;
    Q_EMIT startupCheckFinished();
}

QCoro::Task<> FirebaseIdentityProvider::persist()
{
    if (m_storage.userFilePath.isEmpty() || !m_account)
        co_return;
    const quint64 generation = m_generation;
    // A copy, because m_account can change or vanish while the seal function is awaited.
    const Account account = *m_account;
    // Never written in the clear: without a way to seal it, the user is simply not remembered.
    if (!m_storage.seal)
        co_return;
    const QString sealed = co_await m_storage.seal(account.refreshToken);
    // Signed out or replaced meanwhile: the newer state writes (or removes) the file itself.
    if (generation != m_generation)
        co_return;
    boost::json::object stored;
    stored["uid"] = jsonString(account.user.uid);
    stored["email"] = jsonString(account.user.email);
    stored["displayName"] = jsonString(account.user.displayName);
    stored["emailVerified"] = account.user.emailVerified;
    stored["refreshToken"] = jsonString(sealed);
    QDir().mkpath(QFileInfo(m_storage.userFilePath).absolutePath());
    // QSaveFile writes to a temporary file and replaces the old one only in commit(), so an
    // interrupted write leaves the earlier sign-in whole.
    QSaveFile file(m_storage.userFilePath);
    if (!file.open(QIODevice::WriteOnly))
        co_return;
    // Access is narrowed to the owner before any content is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(jsonBytes(stored));
    file.commit();
}

void FirebaseIdentityProvider::loseSession(SessionLostError reason)
{
    // Account and file go first and the reason is set next, so whoever handles the signal already
    // finds no user and the reason in place.
    forget();
    m_lostSession = std::move(reason);
    Q_EMIT authStateChanged(std::nullopt);
}

// Handles a stored sign-in that cannot be used at start-up. Unlike loseSession() it leaves the
// file on disk and sends no signal; detail may be null when no exception lies behind the cause.
void FirebaseIdentityProvider::keepOutRemembered(SessionLostError::Cause cause, std::exception_ptr detail)
{
    m_account.reset();
    ++m_generation;
    m_lostSession = SessionLostError(cause, std::move(detail));
}

void FirebaseIdentityProvider::forget()
{
    m_account.reset();
    // This also stops a persist() that is still waiting for its seal: it sees the new number and
    // returns, so the file removed here is not written again.
    ++m_generation;
    if (!m_storage.userFilePath.isEmpty())
        QFile::remove(m_storage.userFilePath);
}

// ---- Users and tokens ---------------------------------------------------------------------------------

std::optional<IdentityUser> FirebaseIdentityProvider::currentUser() const
{
    if (!m_account)
        return std::nullopt;
    return m_account->user;
}

// Does not read a verified flag from the answer; after a password sign-in lookup() fills it in.
FirebaseIdentityProvider::Account FirebaseIdentityProvider::accountFromSignIn(const boost::json::object &response) const
{
    Account account;
    account.user.uid = textMember(response, "localId");
    account.user.email = textMember(response, "email");
    account.user.displayName = textMember(response, "displayName");
    account.idToken = textMember(response, "idToken");
    account.refreshToken = textMember(response, "refreshToken");
    account.idTokenExpiresAt = expiryFrom(textMember(response, "expiresIn"));
    return account;
}

QCoro::Task<> FirebaseIdentityProvider::adopt(Account account)
{
    m_account = std::move(account);
    ++m_generation;
    // A successful sign-in makes the reason for an earlier loss obsolete.
    m_lostSession.reset();
    // A sign-in that cannot be stored (its key cannot be read) fails: the user of an earlier run, still on
    // disk, must not be replaced by one who is signed in for this run alone.
    std::exception_ptr failure;
    try {
        co_await persist();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Undoes the sign-in in memory only: forget() would also delete the earlier user's file.
        // The callers announce the user after adopt() returns, so listeners never hear of this
        // one.
        m_account.reset();
        ++m_generation;
        std::rethrow_exception(failure);
    }
}

QCoro::Task<IdentityCredential> FirebaseIdentityProvider::signInWithEmailAndPassword(QString email, QString password)
{
    boost::json::object body;
    body["email"] = jsonString(email);
    body["password"] = jsonString(password);
    // Asks the server for the ID and refresh tokens that accountFromSignIn() reads.
    body["returnSecureToken"] = true;
    const auto response = co_await callToolkit(QStringLiteral("signInWithPassword"), std::move(body));
    co_await adopt(accountFromSignIn(response));
    // The sign-in answer does not say whether the address is verified. The user is signed in and remembered
    // by now, so a lookup that fails only leaves that unknown; only an account found gone meanwhile undoes it.
    try {
        co_await lookup();
    } catch (const IdentityError &error) {
        if (SessionLostError::causeForCode(error.code())) {
            // The sign-in has not been announced yet, so it is dropped without a signal and the
            // exception alone tells the caller.
            forget();
            throw;
        }
    }
    // Sent after the lookup, so listeners receive the user with the verified flag wherever the
    // lookup could tell it.
    Q_EMIT authStateChanged(currentUser());
    co_return IdentityCredential{currentUser()};
}

QCoro::Task<IdentityCredential> FirebaseIdentityProvider::createUserWithEmailAndPassword(QString email, QString password)
{
    boost::json::object body;
    body["email"] = jsonString(email);
    body["password"] = jsonString(password);
    body["returnSecureToken"] = true;
    const auto response = co_await callToolkit(QStringLiteral("signUp"), std::move(body));
    co_await adopt(accountFromSignIn(response));
    // No lookup comes before this signal, so the verified flag still has its default value.
    Q_EMIT authStateChanged(currentUser());
    co_return IdentityCredential{currentUser()};
}

QCoro::Task<IdentityCredential> FirebaseIdentityProvider::signInWithProvider(QString providerId, QStringList scopes)
{
    Q_UNUSED(scopes);
    // No browser-based federated sign-in in this client yet: fail as a platform client without it does.
    throw IdentityError(QStringLiteral("operation-not-supported-in-this-environment"),
                        QStringLiteral("Signing in with the provider %1 is not supported by this desktop client.")
                            .arg(providerId),
                        {providerId == u"google.com" ? FailureSigns::Sign::GoogleSignIn : FailureSigns::Sign::Provider});
    // Never reached, but its co_return makes this function a coroutine: the exception above is
    // kept in the task and appears when the caller awaits it, not at the call itself.
    co_return IdentityCredential{};
}

QCoro::Task<> FirebaseIdentityProvider::updateDisplayName(QString displayName)
{
    if (!m_account)
        throw IdentityError(QStringLiteral("no-current-user"), QStringLiteral("No user is signed in."), FailureSigns());
    const QString token = co_await idToken(false);
    boost::json::object body;
    body["idToken"] = jsonString(token);
    body["displayName"] = jsonString(displayName);
    body["returnSecureToken"] = true;
    // If the account is replaced or dropped while the request runs, the answer belongs to the old
    // one and is discarded. The call then ends without an error, although the server may have
    // changed the name.
    const quint64 generation = m_generation;
    const auto response = co_await callToolkit(QStringLiteral("update"), std::move(body));
    if (generation != m_generation || !m_account)
        co_return;
    m_account->user.displayName = textMember(response, "displayName");
    // The answer need not bring new tokens. Copying empty ones would wipe a working session, so
    // each is taken over only when present.
    if (const QString idToken = textMember(response, "idToken"); !idToken.isEmpty()) {
        m_account->idToken = idToken;
        m_account->idTokenExpiresAt = expiryFrom(textMember(response, "expiresIn"));
    }
    if (const QString refreshToken = textMember(response, "refreshToken"); !refreshToken.isEmpty())
        m_account->refreshToken = refreshToken;
    // Needed for the name as well as for a new refresh token, since both are in the stored file.
    co_await persist();
}

QCoro::Task<> FirebaseIdentityProvider::reloadUser()
{
    if (!m_account)
        throw IdentityError(QStringLiteral("no-current-user"), QStringLiteral("No user is signed in."), FailureSigns());
    co_await lookup();
}

QCoro::Task<> FirebaseIdentityProvider::lookup()
{
    const QString token = co_await idToken(false);
    const quint64 generation = m_generation;
    boost::json::object body;
    body["idToken"] = jsonString(token);
    const auto response = co_await callToolkit(QStringLiteral("lookup"), std::move(body));
    if (generation != m_generation || !m_account)
        co_return;
    const auto *users = response.if_contains("users");
    // An answer without a usable user entry leaves the known details untouched and is not an
    // error.
    if (!users || !users->is_array() || users->get_array().empty() || !users->get_array().front().is_object())
        co_return;
    const auto &user = users->get_array().front().get_object();
    // Members missing from the entry overwrite too: without a displayName the name becomes empty,
    // so a name removed on the server also disappears here.
    m_account->user.email = textMember(user, "email");
    m_account->user.displayName = textMember(user, "displayName");
    m_account->user.emailVerified = flagMember(user, "emailVerified");
    co_await persist();
}

QCoro::Task<QString> FirebaseIdentityProvider::idToken(bool forceRefresh)
{
    // Without a user the result is an empty string, not an exception.
    if (!m_account)
        co_return QString();
    // A token is renewed before it really expires, so it does not run out on its way to a server.
    // With a margin of 60 seconds, for instance, one expiring at 12:10:00 is renewed from 12:09:00
    // on.
    const QDateTime renewBy = QDateTime::currentDateTimeUtc().addSecs(tokenRenewalMarginSecs);
    if (forceRefresh || m_account->idToken.isEmpty() || m_account->idTokenExpiresAt <= renewBy) {
        try {
            co_await refreshIdToken();
        } catch (const IdentityError &error) {
            // The account is gone (disabled, deleted, revoked): sign out, as the platform clients do, and
            // say why.
            const auto cause = SessionLostError::causeForCode(error.code());
            // Failures that do not mean a lost account, such as a missing connection, go to the
            // caller and leave the user signed in.
            if (!cause)
                throw;
            SessionLostError lost(*cause, std::current_exception());
            // Another call may have ended the session while this one waited; with no account left,
            // only the exception remains to be delivered.
            if (m_account)
                loseSession(lost);
            throw lost;
        }
    }
    // A sign-out during the refresh leaves no account, and the caller then gets an empty string.
    co_return m_account ? m_account->idToken : QString();
}

QCoro::Task<> FirebaseIdentityProvider::refreshIdToken()
{
    if (!m_account)
        co_return;
    const quint64 generation = m_generation;
    // The token is percent-encoded because a raw plus sign would be read as a space in a form body
    // and an ampersand would start a new field.
    const QByteArray body = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(m_account->refreshToken);
    const auto response = co_await post(secureTokenUrl(), "application/x-www-form-urlencoded", body);
    if (generation != m_generation || !m_account)
        co_return;
    // This endpoint spells its members with underscores, unlike the idToken and expiresIn of the
    // accounts endpoint.
    m_account->idToken = textMember(response, "id_token");
    m_account->idTokenExpiresAt = expiryFrom(textMember(response, "expires_in"));
    const QString refreshToken = textMember(response, "refresh_token");
    // The server may hand out a new refresh token, which must reach the disk for the next start.
    // An unchanged one needs no write, because the ID token is not stored.
    if (!refreshToken.isEmpty() && refreshToken != m_account->refreshToken) {
        m_account->refreshToken = refreshToken;
        co_await persist();
    }
}

QCoro::Task<> FirebaseIdentityProvider::signOut()
{
    // Signing out is local: no request is sent, so it works without a connection.
    forget();
    // A sign-out on request is not a lost session, so no reason may remain from an earlier one.
    m_lostSession.reset();
    Q_EMIT authStateChanged(std::nullopt);
    co_return;
}
