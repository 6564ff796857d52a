#pragma once

#include "identity/firebase_options.h"
#include "identity/identity_provider.h"
#include "net/http_client.h"

#include <QDateTime>

#include <boost/json/object.hpp>

#include <functional>
#include <optional>

// Our client of the Firebase Auth REST API (Identity Toolkit v1 and Secure Token). Honours
// FIREBASE_AUTH_EMULATOR_HOST. The signed-in user is remembered across runs in a file of its own, its
// refresh token sealed by the given functions; the file goes at sign-out and when the provider finds the
// account gone, never because it could not be read.
class FirebaseIdentityProvider final : public IdentityProvider {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FirebaseIdentityProvider)
public:
    struct Storage {
        // Where the signed-in user is remembered; empty: nowhere.
        QString userFilePath;
        // Folder searched for the options file after the program's own folders; may be empty.
        QString optionsFolder;
        std::function<QCoro::Task<QString>(QString)> seal;
        // Absent when the sealed text cannot be opened.
        std::function<QCoro::Task<std::optional<QString>>(QString)> unseal;
        int startupCheckWaitMs = defaultStartupCheckWaitMs;
    };

    // An ID token is reused until this long before it expires.
    static constexpr qint64 tokenRenewalMarginSecs = 300;
    // How long start-up waits by default for the check of a remembered account before it goes on with the
    // user; the check itself goes on and signs the user out if it finds the account gone.
    static constexpr int defaultStartupCheckWaitMs = 10'000;

    FirebaseIdentityProvider(HttpClient &http, Storage storage, QObject *parent = nullptr);

    bool hasApps() const override { return m_hasApp; }
    QCoro::Task<> initializeDefaultApp() override;
    std::optional<IdentityUser> currentUser() const override;
    std::optional<SessionLostError> lostSession() const override { return m_lostSession; }
    QCoro::Task<IdentityCredential> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<IdentityCredential> createUserWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<IdentityCredential> signInWithProvider(QString providerId, QStringList scopes) override;
    QCoro::Task<> updateDisplayName(QString displayName) override;
    QCoro::Task<> reloadUser() override;
    QCoro::Task<QString> idToken(bool forceRefresh) override;
    QCoro::Task<> signOut() override;

    // Maps a server error text ("CODE" or "CODE : detail") to our short code.
    static QString codeForServerError(const QString &serverMessage);

Q_SIGNALS:
    void startupCheckFinished();

private:
    struct Account {
        IdentityUser user;
        QString idToken;
        QString refreshToken;
        QDateTime idTokenExpiresAt;
    };

    QUrl identityToolkitUrl(const QString &operation) const;
    QUrl secureTokenUrl() const;
    QCoro::Task<boost::json::object> post(QUrl url, QByteArray contentType, QByteArray body);
    QCoro::Task<boost::json::object> callToolkit(QString operation, boost::json::object body);
    QCoro::Task<> refreshIdToken();
    QCoro::Task<> lookup();
    Account accountFromSignIn(const boost::json::object &response) const;
    QCoro::Task<> adopt(Account account);
    QCoro::Task<> persist();
    QCoro::Task<> restore();
    QCoro::Task<> checkRememberedAccount();
    void forget();
    // The provider ends the session itself: the user is forgotten, told with its reason.
    void loseSession(SessionLostError reason);
    // The remembered user cannot be taken up; what is stored stays on disk.
    void keepOutRemembered(SessionLostError::Cause cause, std::exception_ptr detail);

    HttpClient &m_http;
    Storage m_storage;
    std::optional<FirebaseOptions> m_options;
    QString m_emulatorHost;
    bool m_hasApp = false;
    std::optional<Account> m_account;
    std::optional<SessionLostError> m_lostSession;
    quint64 m_generation = 0;
    bool m_startupCheckRunning = false;
};
