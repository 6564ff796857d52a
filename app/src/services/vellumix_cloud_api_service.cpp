/*
 * Exchanges the identity provider's ID token for a cloud session, keeps that session in the
 * preferences store, and uses it for the service's JSON requests and file transfers. Authorised
 * calls get their session from ensureSession, send, renew the session once after a 401, and then
 * turn a bad status or a missing "ok" into an exception carrying the service's words or a German
 * fallback. A transfer takes two stages: the service first hands out a URL, then the bytes go to
 * or come from that URL, and an upload is confirmed afterwards. The transfers share one set of
 * resume records and the byte counters, while slow file work and listing decoding run off the
 * calling thread.
 */
#include "services/vellumix_cloud_api_service.h"

#include "sync/cloud_listing_reader.h"

#include "platform/data_protection.h"
#include "platform/preferences_store.h"
#include "sync/cloud_listing_reader.h"
#include "services/cloud_transfer_exception.h"
#include "services/upload_source_changed_exception.h"
#include "services/vellumix_cloud_exception.h"
#include "models/vellumix_file.h"
#include "transfer/block_upload.h"
#include "transfer/resumable_download.h"
#include "transfer/transfer_records.h"
#include "utils/hashing_sink.h"
#include "utils/hashing_source.h"
#include "utils/json_text.h"
#include "utils/local_file_exception.h"
#include "utils/response_text.h"
#include "utils/service_base_url.h"
#include "utils/off_thread.h"
#include "utils/sha1.h"

#include <QDateTime>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <boost/json/parse.hpp>


#include <stdexcept>

namespace {

// `text` is UTF-8 because some messages carry umlauts, and it needs a %1 for the number: "(%1)."
// with status 503 gives "(503).".
QString withStatus(const char *text, int status)
{
    return QString::fromUtf8(text).arg(status);
}

// A refusal with a status and no words of the service's own.
VellumixCloudException refusedWithStatus(const char *text, int status)
{
    // No body is looked at here, so the signs of the failure come from the status alone.
    return VellumixCloudException(withStatus(text, status), FailureSigns::forStatus(status));
}

// The service's own words when its answer has some, read once for what they say; else `fallback`, which
// says only what the status says.
VellumixCloudException refusal(const std::optional<boost::json::object> &payload, const QString &fallback, int status)
{
    // The empty fallback makes "the service said nothing" recognisable: an empty result can then
    // only mean that the payload held no usable text.
    const QString said = VellumixCloudApiService::messageFromPayload(payload, QString());
    if (!said.isEmpty())
        return VellumixCloudException(said, FailureSigns::read(said));
    return VellumixCloudException(fallback, FailureSigns::forStatus(status));
}

// Goes through UTF-8, the encoding Boost.JSON expects in its strings, so umlauts in file names
// survive.
boost::json::string jsonString(const QString &text)
{
    return boost::json::string(text.toStdString());
}

// Strict on purpose of the check: a missing "ok", the number 1 or the text "true" all count as a
// refusal; just the JSON boolean true passes.
bool isOkTrue(const boost::json::object &payload)
{
    const auto *ok = payload.if_contains("ok");
    return ok && ok->is_bool() && ok->get_bool();
}

} // namespace

VellumixCloudApiService::VellumixCloudApiService(HttpClient &http, IdentityProvider &identity,
                                                 PreferencesStore &preferences, QString baseUrl,
                                                 DataProtection *protection, QObject *parent)
    : QObject(parent), m_http(http), m_identity(identity), m_preferences(preferences),
      m_baseUrl(std::move(baseUrl)), m_protection(protection)
{
    // endpoint() joins base and path by plain concatenation and the paths begin with a slash, so a
    // base ending in "//" is cut back to the bare host, giving "host/api/..." rather than
    // "host///api/...".
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);
    // The flag is raised when the token key is among the changed keys and no longer has a value. A
    // token that was merely replaced on disk leaves the flag alone. With `this` as context the
    // connection ends together with the service.
    connect(&m_preferences, &PreferencesStore::changedOnDisk, this, [this](const QStringList &keys) {
        if (keys.contains(sessionTokenKey) && !m_preferences.readText(sessionTokenKey))
            m_signedOutElsewhere = true;
    });
}

// Defined here, where TransferRecords and ResumableDownload are complete types; the header just
// forward-declares them, and unique_ptr needs the full type to delete them.
VellumixCloudApiService::~VellumixCloudApiService() = default;

TransferRecords &VellumixCloudApiService::transferRecords()
{
    // Made on first use and then kept, so uploads and downloads work on the same records. A
    // preferences file in folder "a/b" puts them at "a/b/transfer_resume.json".
    if (!m_transferRecords) {
        const std::optional<QString> &preferencesPath = m_preferences.filePath();
        const QString path = preferencesPath ? QFileInfo(*preferencesPath).dir().filePath(QStringLiteral("transfer_resume.json"))
                                             : QString();
        m_transferRecords = std::make_unique<TransferRecords>(path);
    }
    return *m_transferRecords;
}

DataProtection &VellumixCloudApiService::protection() const
{
    // The protection given to the constructor wins. The process default is looked up on each call,
    // not remembered.
    DataProtection *protection = m_protection ? m_protection : DataProtection::processDefault();
    // Refusing is better than writing a credential in the clear.
    if (!protection)
        throw std::runtime_error("no data protection available for the session token");
    return *protection;
}

QCoro::Task<PreferencesStore *> VellumixCloudApiService::preferences()
{
    // Each method that touches stored values awaits this first, so nothing is read or written
    // before the store has been opened.
    co_return co_await m_preferences.open();
}

// ---- Session and device identity ----------------------------------------------------------------------

QCoro::Task<VellumixCloudSession> VellumixCloudApiService::ensureSession(bool forceRefresh)
{
    std::optional<IdentityUser> user;
    // A provider that fails to name its user is treated like one with nobody signed in, so a
    // stored session can still serve the request.
    try {
        if (m_identity.hasApps())
            user = m_identity.currentUser();
    } catch (...) {
        user.reset();
    }

    if (!user) {
        // Without a user there is no ID token to make a session from. The stored session is
        // therefore the one thing left, and a forced renewal, which must not reuse it, ends in the
        // exception below.
        if (!forceRefresh) {
            const auto stored = co_await storedSession();
            if (stored && stored->provider == u"firebase")
                co_return *stored;
        }
        throw VellumixCloudException(QStringLiteral("Bitte melde dich zuerst mit deinem Vellumix-Konto an."));
    }

    if (!forceRefresh) {
        // The uid must match as well: after a change from account A to account B the stored
        // session of A is passed over and a new one is made for B.
        const auto stored = co_await storedSession();
        if (stored && stored->provider == u"firebase" && stored->firebaseUid == user->uid)
            co_return *stored;
    }
    // Checked after the stored session and before a new one is made, so it also stops the forced
    // renewal after a 401. Signing in calls the authenticate methods directly, which do not look
    // at this flag, and storeSession then lowers it.
    if (m_signedOutElsewhere)
        throw VellumixCloudException(QStringLiteral("Du wurdest in einem anderen Vellumix-Programm abgemeldet."));
    co_return co_await authenticateWithFirebaseUser(*user, forceRefresh);
}

QCoro::Task<VellumixCloudSession> VellumixCloudApiService::authenticateWithFirebaseUser(IdentityUser user,
                                                                                         bool forceRefresh)
{
    Q_UNUSED(user); // the provider hands out the token of its signed-in user, which this is
    // `forceRefresh` is handed on to the provider, so a forced renewal of the cloud session also
    // asks for a fresh ID token.
    const QString idToken = co_await m_identity.idToken(forceRefresh);
    if (idToken.isEmpty())
        throw VellumixCloudException(QStringLiteral("Firebase-Anmeldung konnte nicht bestätigt werden."));
    co_return co_await authenticateWithFirebaseIdToken(idToken);
}

QCoro::Task<VellumixCloudSession> VellumixCloudApiService::authenticateWithFirebaseIdToken(QString idToken)
{
    PreferencesStore *store = co_await preferences();
    // Has to be read before storeSession further down overwrites the stored token with the new
    // one.
    std::optional<QString> previousToken;
    if (const auto stored = store->readText(sessionTokenKey))
        previousToken = co_await protection().unprotectText(*stored);
    const QString device = co_await deviceId();

    boost::json::object body;
    body["idToken"] = jsonString(idToken);
    body["deviceId"] = jsonString(device);
    body["platform"] = jsonString(platformName);
    body["appVersion"] = jsonString(appVersion);
    // The member is sent in any case; an empty string stands for "no earlier session".
    body["previousSessionToken"] = jsonString(previousToken.value_or(QString()));
    body["desktopSync"] = true;

    const HttpResponse response = co_await postJson(QStringLiteral("/api/auth/firebase-session"), std::move(body));
    // Two separate gates: a status outside 200 to 299 fails here, and a 2xx answer still fails in
    // requireOk when it lacks "ok": true.
    if (!isSuccess(response.status))
        failFromResponse(response, withStatus("Login konnte nicht mit der Cloud verbunden werden (%1).", response.status));
    const boost::json::object payload = requireOk(response, QStringLiteral("Login wurde von der Cloud abgelehnt."));

    // A missing or malformed "account" is no error by itself: the three lookups below then run on
    // an empty object, and only token and user id decide whether the session is usable.
    boost::json::object account;
    if (const auto *member = payload.if_contains("account"); member && member->is_object())
        account = member->get_object();
    VellumixCloudSession session = sessionFromPayload(payload, JsonText::textOf(account, "displayName"),
                                                      JsonText::textOf(account, "email"),
                                                      JsonText::textOf(account, "uid"));
    // Written before it is handed out, because later requests find the session through the store.
    // When writing fails, the caller gets the exception instead of a session that was not kept.
    co_await storeSession(session);
    co_return session;
}

VellumixCloudSession VellumixCloudApiService::sessionFromPayload(const boost::json::object &payload,
                                                                 std::optional<QString> displayName,
                                                                 std::optional<QString> email,
                                                                 std::optional<QString> firebaseUid)
{
    // Token and user id are mandatory, since storedSession would refuse a session lacking either.
    // Name, e-mail and uid may be absent.
    VellumixCloudSession session;
    session.token = JsonText::textOf(payload, "token").value_or(QString());
    session.userId = JsonText::textOf(payload, "userId").value_or(QString());
    if (session.token.isEmpty() || session.userId.isEmpty())
        throw VellumixCloudException(QStringLiteral("Cloud-Sitzung ist unvollständig."));
    // ensureSession accepts stored sessions with exactly this provider, so another value here
    // would force a new login on each request.
    session.provider = QStringLiteral("firebase");
    session.firebaseUid = std::move(firebaseUid);
    session.email = std::move(email);
    session.displayName = std::move(displayName);
    return session;
}

QCoro::Task<> VellumixCloudApiService::storeSession(VellumixCloudSession session)
{
    // A session made here counts as signing in again, so ensureSession may create new ones from
    // now on.
    m_signedOutElsewhere = false;
    PreferencesStore *store = co_await preferences();
    // The token is a credential: it is protected before it is written.
    const QString protectedToken = co_await protection().protectText(session.token);
    // Empty optional members are not kept at all.
    const auto setOrRemove = [](const std::optional<QString> &value) -> std::optional<QString> {
        // An absent value, "" and "  " all become nullopt, which removes the key. Without that,
        // the e-mail or name of the previous account would remain beside the new token.
        const QString trimmed = value.value_or(QString()).trimmed();
        return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
    };
    // One rewrite of the preferences file for the whole session, not one per member. Named first: GCC 12
    // mishandles a braced list inside a co_await expression.
    QList<std::pair<QString, std::optional<QString>>> values;
    values.append({sessionTokenKey, protectedToken});
    values.append({sessionUserIdKey, session.userId});
    values.append({sessionProviderKey, session.provider});
    values.append({sessionFirebaseUidKey, setOrRemove(session.firebaseUid)});
    values.append({sessionEmailKey, setOrRemove(session.email)});
    values.append({sessionNameKey, setOrRemove(session.displayName)});
    co_await store->writeTexts(std::move(values));
}

QCoro::Task<std::optional<VellumixCloudSession>> VellumixCloudApiService::storedSession()
{
    // Reads the session afresh from the store and unprotects the token on each call, so a change
    // made by storeSession or clearSession is seen by the next request.
    PreferencesStore *store = co_await preferences();
    std::optional<QString> token;
    if (const auto stored = store->readText(sessionTokenKey))
        token = co_await protection().unprotectText(*stored);
    const auto userId = store->readText(sessionUserIdKey);
    // A session is all or nothing: without both token and user id the caller is told there is
    // none, whatever the other keys hold.
    if (!token || token->isEmpty() || !userId || userId->isEmpty())
        co_return std::nullopt;
    VellumixCloudSession session;
    session.token = *token;
    session.userId = *userId;
    // A session stored without a provider is taken for a "firebase" one and so passes the provider
    // check in ensureSession.
    session.provider = store->readText(sessionProviderKey).value_or(QStringLiteral("firebase"));
    session.firebaseUid = store->readText(sessionFirebaseUidKey);
    session.email = store->readText(sessionEmailKey);
    session.displayName = store->readText(sessionNameKey);
    co_return session;
}

QCoro::Task<> VellumixCloudApiService::clearSession()
{
    PreferencesStore *store = co_await preferences();
    // nullopt as the value means "remove this key". All removals go in a single write, so the
    // session is not taken apart key by key.
    QList<std::pair<QString, std::optional<QString>>> removals;
    for (const QString &key : {sessionTokenKey, sessionUserIdKey, sessionProviderKey, sessionFirebaseUidKey,
                               sessionEmailKey, sessionNameKey})
        removals.append({key, std::nullopt});
    co_await store->writeTexts(std::move(removals));
}

QCoro::Task<QString> VellumixCloudApiService::deviceId()
{
    PreferencesStore *store = co_await preferences();
    // An empty stored id counts as missing. Once created, the id is written back and returned by
    // later calls, also after clearSession.
    if (const auto stored = store->readText(deviceIdKey); stored && !stored->isEmpty())
        co_return *stored;
    // The clock gives milliseconds and the id wants microseconds, so the last three digits are
    // zeros: 1700000000000 becomes 1700000000000000. The random part is what keeps two ids of the
    // same moment apart.
    const QString created = makeDeviceId(QDateTime::currentMSecsSinceEpoch() * 1000);
    co_await store->writeText(deviceIdKey, created);
    co_return created;
}

QString VellumixCloudApiService::makeDeviceId(qint64 microsecondsSinceEpoch)
{
    // The operating system's own secure generator, through Qt.
    QByteArray random(24, Qt::Uninitialized);
    // The generator fills 32-bit words: 24 bytes are 6 of them. The length must stay a multiple of
    // 4, or the last bytes would be left uninitialised.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    // 24 bytes give exactly 32 Base64 characters.
    const QByteArray encoded = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("vx_desktop_%1_%2_%3")
        .arg(platformName, QString::number(microsecondsSinceEpoch), QString::fromLatin1(encoded));
}

// ---- Requests -----------------------------------------------------------------------------------------

QUrl VellumixCloudApiService::endpoint(const QString &path) const
{
    // `path` has to begin with a slash, because the constructor has stripped those at the end of
    // the base.
    return QUrl(m_baseUrl + path);
}

QString VellumixCloudApiService::responseText(const HttpResponse &response)
{
    return ResponseText::decode(response);
}

QCoro::Task<HttpResponse> VellumixCloudApiService::postJson(QString path, boost::json::object body,
                                                            std::optional<VellumixCloudSession> session)
{
    // Gives back the response whatever its status; judging it is left to the caller. Without a
    // session no Authorization header is set, as the sign-in and e-mail requests need it.
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint(path);
    if (session)
        request.setHeader("Authorization", session->authorizationHeader().toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = JsonText::serialize(body);
    co_return co_await m_http.send(std::move(request));
}

QCoro::Task<HttpResponse> VellumixCloudApiService::authorizedGet(QString path)
{
    VellumixCloudSession session = co_await ensureSession();
    // Sends at most twice. A 401 on attempt 0 forces a new session and goes round again; the
    // answer to attempt 1 is returned as it is, even another 401, so a token the service keeps
    // refusing cannot loop.
    for (int attempt = 0;; ++attempt) {
        // Built anew in each pass: the previous request was moved into send(), and the header has
        // to carry the renewed token.
        HttpRequest request;
        request.method = "GET";
        request.url = endpoint(path);
        request.setHeader("Authorization", session.authorizationHeader().toUtf8());
        request.setHeader("Cache-Control", "no-cache");
        HttpResponse response = co_await m_http.send(std::move(request));
        if (response.status != 401 || attempt > 0)
            co_return response;
        session = co_await ensureSession(true);
    }
}

void VellumixCloudApiService::failFromResponse(const HttpResponse &response, const QString &fallback)
{
    // The body is decoded leniently, so an HTML error page from a proxy does not hide the real
    // failure: a 502 with such a page ends in `fallback`, with the signs taken from 502.
    throw refusal(tryDecodeJsonObject(responseText(response)), fallback, response.status);
}

boost::json::object VellumixCloudApiService::requireOk(const HttpResponse &response, const QString &fallback)
{
    // Unlike failFromResponse this decodes strictly: a body that is not a JSON object throws from
    // the decoder before "ok" is looked at.
    boost::json::object payload = decodeJsonObject(responseText(response));
    if (!isOkTrue(payload))
        throw refusal(payload, fallback, response.status);
    return payload;
}

QCoro::Task<boost::json::object> VellumixCloudApiService::authorizedPost(QString path, boost::json::object body,
                                                                         bool retry)
{
    const VellumixCloudSession session = co_await ensureSession();
    // `body` is copied here, not moved, because the repeat after a 401 needs it again.
    const HttpResponse response = co_await postJson(path, body, session);
    if (response.status == 401 && retry) {
        // The returned session is not used directly: the repeated call asks ensureSession again
        // and finds the new one in the store.
        co_await ensureSession(true);
        // Passing false ends the recursion after one repeat; a second 401 then falls through to
        // the status check below and is thrown.
        co_return co_await authorizedPost(path, std::move(body), false);
    }
    if (!isSuccess(response.status))
        failFromResponse(response, withStatus("Cloud-Anfrage fehlgeschlagen (%1).", response.status));
    co_return requireOk(response, QStringLiteral("Cloud-Anfrage wurde abgelehnt."));
}

// ---- Usage and e-mails --------------------------------------------------------------------------------

QCoro::Task<VellumixUsage> VellumixCloudApiService::fetchUsage()
{
    const HttpResponse response = co_await authorizedGet(QStringLiteral("/api/purchases/status"));
    if (!isSuccess(response.status))
        failFromResponse(response, withStatus("Speicherstatus konnte nicht geladen werden (%1).", response.status));
    // "ok" is not asked for here. An answer without a "usage" object gives a default VellumixUsage
    // instead of an error.
    const boost::json::object payload = decodeJsonObject(responseText(response));
    if (const auto *usage = payload.if_contains("usage"); usage && usage->is_object())
        co_return VellumixUsage::fromJson(usage->get_object());
    co_return VellumixUsage{};
}

QCoro::Task<> VellumixCloudApiService::requestPasswordResetEmail(QString email)
{
    boost::json::object body;
    body["email"] = jsonString(email.trimmed().toLower());
    const HttpResponse response = co_await postJson(QStringLiteral("/api/auth/email/password-reset"), std::move(body));
    if (!isSuccess(response.status))
        failFromResponse(response, withStatus("Passwort-E-Mail konnte nicht versendet werden (%1).", response.status));
    requireOk(response, QStringLiteral("Passwort-E-Mail wurde abgelehnt."));
}

QCoro::Task<> VellumixCloudApiService::requestEmailVerificationEmail(IdentityUser user)
{
    Q_UNUSED(user); // the provider hands out the token of its signed-in user, which this is
    // Asks for a forced, fresh ID token. It travels in the body and takes the place of a cloud
    // session, so this request needs no stored one.
    const QString idToken = co_await m_identity.idToken(true);
    if (idToken.isEmpty())
        throw VellumixCloudException(QStringLiteral("Firebase Konto konnte nicht bestätigt werden."));
    boost::json::object body;
    body["idToken"] = jsonString(idToken);
    const HttpResponse response = co_await postJson(QStringLiteral("/api/auth/email/verification"), std::move(body));
    if (!isSuccess(response.status))
        failFromResponse(response,
                         withStatus("Bestätigungs-E-Mail konnte nicht versendet werden (%1).", response.status));
    requireOk(response, QStringLiteral("Bestätigungs-E-Mail wurde abgelehnt."));
}

// ---- Decoding -----------------------------------------------------------------------------------------

boost::json::object VellumixCloudApiService::decodeJsonObject(const QString &text)
{
    // Must be a named variable: the parser reads through a view into these bytes, so they have to
    // live until parse() is done.
    const QByteArray utf8 = text.toUtf8();
    // Not JSON at all: the parser's own failure (boost::system::system_error) goes to the caller.
    boost::json::value value = boost::json::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!value.is_object())
        throw VellumixCloudException(QStringLiteral("Unerwartete API-Antwort."));
    return std::move(value.as_object());
}

boost::json::object VellumixCloudApiService::decodeJsonObject(const HttpResponse &response)
{
    // Spares the detour through QString when the body is already UTF-8. Otherwise the text is
    // decoded first and handed to the overload above, with the same exceptions for bad input.
    const std::optional<QByteArrayView> utf8 = ResponseText::utf8Body(response);
    if (!utf8)
        return decodeJsonObject(responseText(response));
    boost::json::value value = boost::json::parse(std::string_view(utf8->data(), size_t(utf8->size())));
    if (!value.is_object())
        throw VellumixCloudException(QStringLiteral("Unerwartete API-Antwort."));
    return std::move(value.as_object());
}

std::optional<boost::json::object> VellumixCloudApiService::tryDecodeJsonObject(const QString &text)
{
    // Swallows both the parser's failure and the "not an object" exception. It serves error
    // answers, where the status already tells of the failure and the body can merely add words.
    try {
        return decodeJsonObject(text);
    } catch (...) {
        return std::nullopt;
    }
}

QString VellumixCloudApiService::messageFromPayload(const std::optional<boost::json::object> &payload,
                                                    const QString &fallback)
{
    if (!payload)
        return fallback;
    // "message" goes before "error", and blank text counts as none: {"message": " ", "error":
    // "Quota"} gives "Quota".
    for (const char *member : {"message", "error"}) {
        const QString text = JsonText::textOf(*payload, member).value_or(QString()).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return fallback;
}

// ---- Cloud files: listing, upload and download --------------------------------------------------------

namespace {

// Blocking file-system work of the transfers, kept off the UI thread.
// What an upload needs to know of its file before it asks for a URL.
struct UploadSource {
    bool exists = false;
    qint64 size = 0;
    // As the index records it: a cut upload goes on only for the very same file.
    QString changeKey;
};

UploadSource uploadSourceOf(const QString &path)
{
    // A folder at this path counts as missing, so uploadFile reports it as not found instead of
    // trying to read it.
    const QFileInfo info(path);
    return {info.exists() && info.isFile(), info.size(), VellumixFile::changeKey(info.size(), info.lastModified())};
}

// The MD5 and the SHA-1 of a whole file, read once in pieces; absent when it cannot be read.
struct WholeFileDigests {
    // Raw bytes, since the Content-MD5 header wants them in Base64; the SHA-1 is kept as hex text
    // to compare with HashingSource's digest.
    QByteArray md5;
    QString sha1;

    // Lets uploadFile compare two optional results directly, where an unreadable file (nullopt)
    // differs from any digests.
    friend bool operator==(const WholeFileDigests &, const WholeFileDigests &) = default;
};

std::optional<WholeFileDigests> digestsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash md5(QCryptographicHash::Md5);
    Sha1 sha1;
    // One buffer of 1 MiB is reused, so memory does not grow with the file. A file of 2.5 MiB
    // takes three filled reads, and a fourth giving 0 ends the loop.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(piece.data(), piece.size());
        // A read error halfway discards everything: a digest of the first part must not pass for
        // that of the whole file.
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        md5.addData(QByteArrayView(piece.constData(), read));
        sha1.addData(QByteArrayView(piece.constData(), read));
    }
    return WholeFileDigests{md5.result(), sha1.hexDigest()};
}

// Gives true or throws, never false. mkpath also succeeds when the folder is already there.
bool createParentFolder(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        throw LocalFileException(LocalFileException::Operation::CreateFolder, parent, QStringLiteral("mkpath failed"));
    return true;
}

} // namespace

QCoro::Task<QList<RemoteCloudFile>> VellumixCloudApiService::listCloudFiles()
{
    const HttpResponse response = co_await authorizedGet(QStringLiteral("/api/cloud/files"));
    if (!isSuccess(response.status))
        failFromResponse(response, withStatus("Cloud-Dateien konnten nicht geladen werden (%1).", response.status));
    // A listing of tens of thousands of files takes a good part of a second to decode: not on this thread.
    const auto decode = [response] {
        if (const std::optional<QByteArrayView> utf8 = ResponseText::utf8Body(response))
            return CloudListingReader::read(std::string_view(utf8->data(), size_t(utf8->size())));
        const QByteArray text = responseText(response).toUtf8();
        return CloudListingReader::read(std::string_view(text.constData(), size_t(text.size())));
    };
    co_return co_await runOffThread(decode);
}

QCoro::Task<VellumixCloudUploadResult> VellumixCloudApiService::uploadFile(std::optional<QString> cloudFileId,
                                                                           QString localPath, QString fileName,
                                                                           QString mimeType, QString relativePath,
                                                                           TransferProgress onProgress,
                                                                           std::shared_ptr<HttpCancellation> cancellation)
{
    const auto readStatus = [localPath] { return uploadSourceOf(localPath); };
    // Size and change key are taken once, before the URL is requested. The announced size, the
    // choice of upload path and the result all rest on this one reading.
    const UploadSource status = co_await runOffThread(readStatus);
    if (!status.exists)
        throw VellumixCloudException(QStringLiteral("Die lokale Datei wurde nicht gefunden."));

    boost::json::object request;
    request["fileName"] = jsonString(fileName);
    request["relativePath"] = jsonString(relativePath);
    request["mimeType"] = jsonString(mimeType);
    request["sizeBytes"] = status.size;
    request["desktopSync"] = true;
    // A blank id is treated like none: "fileId" is then left out and the service's answer names
    // the file.
    const QString knownId = cloudFileId.value_or(QString()).trimmed();
    if (!knownId.isEmpty())
        request["fileId"] = jsonString(knownId);
    const boost::json::object prepared = co_await authorizedPost(QStringLiteral("/api/cloud/upload-url"), request);
    const QString uploadUrl = JsonText::textOf(prepared, "uploadUrl").value_or(QString());
    // From here on the id from the answer counts, not the one passed in; the confirmation and the
    // result both use it.
    const QString fileId = JsonText::textOf(prepared, "fileId").value_or(QString());
    // The bytes go only where the base URL itself could go: never to a local file or another scheme.
    if (uploadUrl.isEmpty() || fileId.isEmpty() || !ServiceBaseUrl::isAcceptableTransferUrl(uploadUrl))
        throw VellumixCloudException(QStringLiteral("Cloud-Upload konnte nicht vorbereitet werden."));

    // Both stay as they are for an upload in blocks; just the single PUT sets them.
    std::optional<QString> sentHash;
    bool mixed = false;
    // A file of exactly the threshold size already goes in blocks.
    if (status.size >= m_transferSettings.blockThreshold) {
        BlockUpload blocks(m_http, transferRecords(), m_transferSettings, m_sentBytes);
        const BlockUpload::Source source{localPath, status.size, status.changeKey, mimeType.toUtf8()};
        BlockUpload::Outcome sent;
        try {
            sent = co_await blocks.send(uploadUrl, fileId, source, onProgress, cancellation);
        } catch (const HttpTransportException &error) {
            // Adds direction and local path to a transport failure. Other exceptions pass through
            // unchanged.
            throw CloudTransferException(CloudTransferException::Direction::Upload, localPath, error);
        }
        // Looked at before the status, so a file that changed is reported as such and not as a
        // failed upload.
        if (sent.sourceChanged)
            throw UploadSourceChangedException(localPath);
        if (!isSuccess(sent.status))
            throw refusedWithStatus("Cloud-Upload fehlgeschlagen (%1).", sent.status);
    } else {
        // The blob store checks the body against this MD5 and refuses it when they differ: a file that changes
        // while it goes up never replaces the cloud copy with a mix of two versions.
        const auto digest = [localPath] { return digestsOf(localPath); };
        // The MD5 belongs in a header, which goes out before the body. The file is therefore read
        // once in full here and a second time while it is sent.
        const std::optional<WholeFileDigests> digests = co_await runOffThread(digest);
        if (!digests)
            throw LocalFileException(LocalFileException::Operation::ReadFile, localPath, QStringLiteral("could not be read"));
        // The body streams from disk, so memory stays flat for files of any size.
        HashingSource file(localPath);
        if (!file.openFile())
            throw LocalFileException(LocalFileException::Operation::ReadFile, localPath, file.errorString());
        HttpRequest put;
        put.method = "PUT";
        put.url = QUrl(uploadUrl);
        // Azure Blob Storage requires this header when a blob is put.
        put.setHeader("x-ms-blob-type", "BlockBlob");
        put.setHeader("Content-Type", mimeType.toUtf8());
        put.setHeader("Content-MD5", digests->md5.toBase64());
        // A plain pointer to a local object: `file` lives in this coroutine's frame and must not
        // go away before the send below has finished.
        put.bodySource = &file;
        put.onProgress = onProgress;
        put.cancellation = cancellation;
        HttpResponse uploaded;
        try {
            uploaded = co_await m_http.send(std::move(put));
        } catch (const HttpTransportException &error) {
            throw CloudTransferException(CloudTransferException::Direction::Upload, localPath, error);
        }
        // A 400 can have several causes, so the file is hashed again. If the digests now differ,
        // or it can no longer be read, the file changed while it was sent; if they are the same,
        // the status is reported as an ordinary refusal below.
        if (uploaded.status == 400) {
            const auto digestNow = [localPath] { return digestsOf(localPath); };
            if (co_await runOffThread(digestNow) != digests)
                throw UploadSourceChangedException(localPath);
        }
        if (!isSuccess(uploaded.status))
            throw refusedWithStatus("Cloud-Upload fehlgeschlagen (%1).", uploaded.status);
        // Counted after a successful answer, for the whole file at once. BlockUpload was given the
        // counter itself.
        m_sentBytes += status.size;
        // The hash of the bytes HashingSource read for the body, which can differ from the digests
        // taken beforehand.
        sentHash = file.hexDigest();
        // A blob store that does not check the MD5 may have taken a mix of two versions.
        mixed = sentHash && *sentHash != digests->sha1;
    }

    boost::json::object complete;
    complete["fileId"] = jsonString(fileId);
    // Reached after the blob store has accepted the content, as each failure above throws first.
    // So the service is not told of an upload that was cut or refused.
    const boost::json::object answer = co_await authorizedPost(QStringLiteral("/api/cloud/upload-complete"), complete);
    VellumixCloudUploadResult result{fileId, status.size, QDateTime::currentDateTime(), sentHash, mixed};
    // The service names the file as its listing will: the client learns the cloud copy's own facts without
    // waiting for the next listing. Any other file named there is ignored.
    if (const boost::json::value *listed = answer.if_contains("file"); listed && listed->is_object()) {
        RemoteCloudFile entry = RemoteCloudFile::fromJson(listed->get_object());
        if (entry.id.trimmed() == fileId.trimmed())
            result.listed = std::move(entry);
    }
    co_return result;
}

QCoro::Task<QString> VellumixCloudApiService::downloadFile(QString cloudFileId, QString targetPath,
                                                           TransferProgress onProgress,
                                                           std::shared_ptr<HttpCancellation> cancellation,
                                                           CloudCopy copy)
{
    // A blank id is refused here, before any request is made.
    const QString id = cloudFileId.trimmed();
    if (id.isEmpty())
        throw VellumixCloudException(QStringLiteral("Cloud-Datei-ID fehlt."));
    boost::json::object request;
    request["fileId"] = jsonString(id);
    const boost::json::object prepared = co_await authorizedPost(QStringLiteral("/api/cloud/download-url"), request);
    const QString downloadUrl = JsonText::textOf(prepared, "downloadUrl").value_or(QString());
    if (downloadUrl.isEmpty() || !ServiceBaseUrl::isAcceptableTransferUrl(downloadUrl))
        throw VellumixCloudException(QStringLiteral("Cloud-Download konnte nicht vorbereitet werden."));

    // The folder must exist before receiving starts, because the temporary file is created beside
    // the target.
    const auto createParent = [targetPath] { return createParentFolder(targetPath); };
    co_await runOffThread(createParent);
    // Made on the first download and kept for later ones. It shares the resume records with the
    // uploads and gets the counter behind receivedBytes().
    if (!m_downloads)
        m_downloads = std::make_unique<ResumableDownload>(m_http, transferRecords(), m_receivedBytes);
    co_return co_await m_downloads->receive(downloadUrl, id, targetPath, copy, m_transferSettings.blockSize, onProgress,
                                            cancellation);
}
