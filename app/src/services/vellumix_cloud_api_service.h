#pragma once

#include "identity/identity_provider.h"
#include "models/vellumix_cloud_session.h"
#include "models/remote_cloud_file.h"
#include "models/vellumix_cloud_upload_result.h"
#include "models/vellumix_subscription.h"
#include "net/http_client.h"
#include "transfer/cloud_copy.h"
#include "transfer/transfer_settings.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <boost/json/object.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class DataProtection;
class PreferencesStore;
class ResumableDownload;
class TransferRecords;

// The client of the Vellumix cloud service. It holds nothing in memory: the session and the device id live
// in the preferences store, so every operation reads them afresh. Failures are VellumixCloudException
// (German message), or the transport's, identity provider's, text decoder's or JSON parser's own.
class VellumixCloudApiService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixCloudApiService)
public:
    static inline const QString sessionTokenKey = QStringLiteral("vellumix_cloud_session_token_v1");
    static inline const QString sessionUserIdKey = QStringLiteral("vellumix_cloud_session_user_id_v1");
    static inline const QString sessionProviderKey = QStringLiteral("vellumix_cloud_session_provider_v1");
    static inline const QString sessionFirebaseUidKey = QStringLiteral("vellumix_cloud_session_firebase_uid_v1");
    static inline const QString sessionEmailKey = QStringLiteral("vellumix_cloud_session_email_v1");
    static inline const QString sessionNameKey = QStringLiteral("vellumix_cloud_session_name_v1");
    static inline const QString deviceIdKey = QStringLiteral("vellumix_cloud_device_id_v1");
    static inline const QString platformName = QStringLiteral("windows");
    static inline const QString appVersion = QStringLiteral("1.0.0-desktop");

    // `baseUrl` is the scheme and host of the service (see ServiceBaseUrl). `protection` guards the stored
    // session token; without one the process default (DataProtection::processDefault) is used.
    VellumixCloudApiService(HttpClient &http, IdentityProvider &identity, PreferencesStore &preferences,
                            QString baseUrl, DataProtection *protection = nullptr, QObject *parent = nullptr);
    ~VellumixCloudApiService() override;

    const QString &baseUrl() const { return m_baseUrl; }
    HttpClient &httpClient() const { return m_http; }

    // Session and device identity.
    QCoro::Task<VellumixCloudSession> ensureSession(bool forceRefresh = false);
    QCoro::Task<VellumixCloudSession> authenticateWithFirebaseUser(IdentityUser user, bool forceRefresh = true);
    QCoro::Task<VellumixCloudSession> authenticateWithFirebaseIdToken(QString idToken);
    QCoro::Task<std::optional<VellumixCloudSession>> storedSession();
    // Removes the six session keys; the device id stays.
    QCoro::Task<> clearSession();

    // Authorised JSON POST; after a 401 the session is renewed once (forced) and the request repeated.
    QCoro::Task<boost::json::object> authorizedPost(QString path, boost::json::object body, bool retry = true);

    // Storage usage and account e-mails.
    QCoro::Task<VellumixUsage> fetchUsage();
    QCoro::Task<> requestPasswordResetEmail(QString email);
    QCoro::Task<> requestEmailVerificationEmail(IdentityUser user);

    // Response decoding.
    static boost::json::object decodeJsonObject(const QString &text);
    // The same from a response's body, parsed in place when it is UTF-8.
    static boost::json::object decodeJsonObject(const HttpResponse &response);
    static std::optional<boost::json::object> tryDecodeJsonObject(const QString &text);
    static QString messageFromPayload(const std::optional<boost::json::object> &payload, const QString &fallback);

    // "vx_desktop_windows_{microseconds}_{24 random bytes, URL-safe Base64 without padding}".
    static QString makeDeviceId(qint64 microsecondsSinceEpoch);

    // ---- Cloud files: listing, upload and download ----------------------------------------------------
    // Bytes moved so far and the total (-1 while unknown), called on the UI thread.
    using TransferProgress = std::function<void(qint64 done, qint64 total)>;
    // The listing: a cloud file for each object of the answer's "files", in the service's order.
    QCoro::Task<QList<RemoteCloudFile>> listCloudFiles();
    // Streams the file from disk to the blob URL the service hands out, then confirms the upload. From
    // the block threshold on, the file goes in blocks, and a cut upload of the same unchanged file goes on
    // with the blocks the blob store already holds. Blocks of a file that changed meanwhile are not made
    // the blob's content: UploadSourceChangedException, and the cloud copy stays as it was.
    QCoro::Task<VellumixCloudUploadResult> uploadFile(std::optional<QString> cloudFileId, QString localPath,
                                                      QString fileName, QString mimeType, QString relativePath,
                                                      TransferProgress onProgress = {},
                                                      std::shared_ptr<HttpCancellation> cancellation = {});
    // Streams the body into a temporary file beside the target and renames it over the target only after a
    // complete 2xx answer; an existing target stays as it was until then. With the listing's facts of the
    // cloud copy (`copy`), a cut leaves the temporary file for the next download of the same copy to go on
    // from (see ResumableDownload); without them, any failure removes it.
    // Gives the content hash of the bytes written, taken while they arrive.
    QCoro::Task<QString> downloadFile(QString cloudFileId, QString targetPath, TransferProgress onProgress = {},
                               std::shared_ptr<HttpCancellation> cancellation = {}, CloudCopy copy = {});

    const TransferSettings &transferSettings() const { return m_transferSettings; }
    void setTransferSettings(const TransferSettings &settings) { m_transferSettings = settings.bounded(); }
    // File bytes that went over the wire since the start, both ways: what a resumed transfer saved shows here.
    qint64 sentBytes() const { return m_sentBytes.load(); }
    qint64 receivedBytes() const { return m_receivedBytes.load(); }
    // ---- end of cloud files -----------------------------------------------------------------------------

private:
    QCoro::Task<PreferencesStore *> preferences();
    QCoro::Task<> storeSession(VellumixCloudSession session);
    QCoro::Task<QString> deviceId();
    static VellumixCloudSession sessionFromPayload(const boost::json::object &payload,
                                                   std::optional<QString> displayName, std::optional<QString> email,
                                                   std::optional<QString> firebaseUid);
    DataProtection &protection() const;
    // Beside the preferences file; in memory when the store has no file.
    TransferRecords &transferRecords();

    // Shared request plumbing (also for the file operations of this class).
    QUrl endpoint(const QString &path) const;
    static bool isSuccess(int status) { return status >= 200 && status <= 299; }
    static QString responseText(const HttpResponse &response);
    // A JSON POST of `body`; with a session its token goes along as "Authorization".
    QCoro::Task<HttpResponse> postJson(QString path, boost::json::object body,
                                       std::optional<VellumixCloudSession> session = std::nullopt);
    // An authorised GET with "Cache-Control: no-cache"; a 401 renews the session once and repeats.
    QCoro::Task<HttpResponse> authorizedGet(QString path);
    // Throws the service's message from the body, else `fallback`.
    [[noreturn]] static void failFromResponse(const HttpResponse &response, const QString &fallback);
    // A 2xx answer that must carry "ok": true; gives the decoded object.
    static boost::json::object requireOk(const HttpResponse &response, const QString &fallback);

    HttpClient &m_http;
    IdentityProvider &m_identity;
    PreferencesStore &m_preferences;
    QString m_baseUrl;
    DataProtection *m_protection;
    // Another program of this user signed out (vellumix-cli logout): no session is made anew on the way
    // to a request until someone signs in here again.
    bool m_signedOutElsewhere = false;
    TransferSettings m_transferSettings = TransferSettings::fromEnvironment();
    std::unique_ptr<TransferRecords> m_transferRecords;
    std::unique_ptr<ResumableDownload> m_downloads;
    std::atomic<qint64> m_sentBytes{0};
    std::atomic<qint64> m_receivedBytes{0};
};
