/*
 * Feeds exceptions to the two message mappings, `friendlySyncError` and `friendlyAuthError`, and
 * compares the German texts they return. Failures travel as `std::exception_ptr`, so the concrete
 * type survives until a mapping rethrows or inspects it; some are provoked for real, the others
 * are built in place. The first table demands one shared message from both mappings, the second
 * lists a separate expectation for each, and the third covers sessions that were lost. Each table
 * runs in a loop under a trace that names its case, so one failing row does not hide the rows
 * after it.
 */
#include "identity/identity_error.h"
#include "identity/session_lost_error.h"
#include "net/qt_http_client.h"
#include "services/cloud_transfer_exception.h"
#include "services/failure_message.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_exception.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_sync_exception.h"
#include "support/async.h"
#include "utils/local_file_exception.h"
#include "utils/undecodable_text_exception.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

// Runs the action and returns what it threw; `std::current_exception` keeps the exception alive
// after the handler has ended. If nothing is thrown, `ADD_FAILURE` marks the test as failed but
// does not stop it, and the caller receives a null pointer.
std::exception_ptr failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

bool readsTechnical(const QString &message)
{
    // Built once and reused for every message. The leading alternatives match anywhere, even
    // inside a longer word, while the words in the group need a boundary on both sides: "not" is
    // found in "could not open" but not in "Notiz". That keeps German words which merely contain
    // an English one from being flagged.
    static const QRegularExpression pattern(
        QStringLiteral("Exception|QIODevice|boost|Http|\\b(the|not|could|failed|error|refused|closed|denied|"
                       "connection|operation|directory|unknown|such|cannot|incomplete|syntax)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(message).hasMatch();
}

// Failures as the parts below the services really raise them, and what both message mappings make of
// them: German, naming the file where one is involved, the same in the sign-in and the sync mapping.
TEST(FailureMessageTest, TechnicalFailuresReadAsOneGermanMessageInBothMappings)
{
    QTemporaryDir dir;
    // The folder name holds 401 on purpose: a number inside a path must not turn a file problem
    // into a session message.
    const QString folder = dir.filePath(QStringLiteral("Belege 401"));
    QDir().mkpath(folder);
    // With 300 characters the name exceeds the 255 bytes that common Linux file systems allow for
    // one name. The test never creates such a file; the path only travels inside the exception.
    const QString longName = dir.filePath(QString(300, u'a'));

    // Listening without a port number lets the system pick a free one. The server is destroyed at
    // the end of the block, so nothing listens on that port any more and the request further down
    // is refused.
    quint16 closedPort = 0;
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        closedPort = server.serverPort();
    }

    // Here `expected` is only a part that the message has to contain, so a row may give a whole
    // sentence or a single word such as "unterbrochen".
    struct Case {
        const char *what;
        std::exception_ptr failure;
        QString expected;
    };
    QtHttpClient http;
    std::exception_ptr refused;
    // A real refused connection, so the mapping sees the exception exactly as the HTTP client
    // raises it. Should the request succeed, `refused` stays null and the assertion after the
    // block ends the test before a null pointer reaches the mappings.
    try {
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/api/auth/email/password-reset").arg(closedPort));
        await(http.send(std::move(request)));
    } catch (...) {
        refused = std::current_exception();
    }
    ASSERT_TRUE(refused);

    const QList<Case> cases{
        {"closed port", refused, QStringLiteral("Die Vellumix Cloud ist nicht erreichbar.")},
        {"stalled transfer",
         std::make_exception_ptr(HttpTransportException("Operation canceled", HttpTransportException::Kind::TimedOut)),
         QStringLiteral("Die Vellumix Cloud antwortet nicht.")},
        {"connection closed",
         std::make_exception_ptr(HttpTransportException("Connection closed", HttpTransportException::Kind::Interrupted)),
         QStringLiteral("unterbrochen")},
        {"download cut off",
         std::make_exception_ptr(CloudTransferException(
             CloudTransferException::Direction::Download, QDir(folder).filePath(QStringLiteral("bericht.pdf")),
             HttpTransportException("Remote host closed the connection", HttpTransportException::Kind::Interrupted))),
         QStringLiteral("Beim Herunterladen von „bericht.pdf“ wurde die Verbindung zur Vellumix Cloud unterbrochen.")},
        {"HTML instead of JSON", failureOf([] { boost::json::parse("<html><body>Wartung</body></html>"); }),
         QStringLiteral("unerwartete Antwort")},
        {"answer in another charset", std::make_exception_ptr(UndecodableTextException("us-ascii")),
         QStringLiteral("unerwartete Antwort")},
        {"name too long",
         std::make_exception_ptr(LocalFileException(LocalFileException::Operation::WriteFile, longName, QStringLiteral("File name too long"))),
         QStringLiteral("Der Name ist zu lang")},
        {"folder where a file goes",
         std::make_exception_ptr(LocalFileException(LocalFileException::Operation::WriteFile, folder, QStringLiteral("Is a directory"))),
         QStringLiteral("„%1“ konnte nicht gespeichert werden: An dieser Stelle liegt ein Ordner.").arg(QDir::toNativeSeparators(folder))},
        {"file that is gone, its path holding 401",
         std::make_exception_ptr(LocalFileException(LocalFileException::Operation::ReadFile,
                                                    QDir(folder).filePath(QStringLiteral("rechnung.pdf")), QStringLiteral("No such file"))),
         QStringLiteral("rechnung.pdf“ konnte nicht gelesen werden: Nicht gefunden.")},
        {"walk of a missing folder",
         failureOf([&] {
             // The iterator's constructor already throws for a folder that does not exist, so no
             // step of the walk is needed. The expected text ends in the closing quotation mark,
             // which shows that the path is quoted up to its last part.
             const std::filesystem::path missing(dir.filePath(QStringLiteral("fehlt")).toStdString());
             std::filesystem::recursive_directory_iterator walk(missing);
         }),
         QStringLiteral("fehlt“")},
        {"text of no kind of ours", std::make_exception_ptr(std::runtime_error("no secure random bytes available")),
         FailureMessage::unexpected()},
    };

    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.what);
        // Only the sync text is searched for the expected part. The sign-in text is then compared
        // with it as a whole, so the checks on `sync` hold for both mappings.
        const QString sync = VellumixDesktopSyncService::friendlySyncError(scenario.failure);
        const QString auth = VellumixAuthService::friendlyAuthError(scenario.failure);
        EXPECT_TRUE(sync.contains(scenario.expected)) << sync.toStdString();
        EXPECT_EQ(auth, sync) << "both mappings agree";
        EXPECT_FALSE(readsTechnical(sync)) << sync.toStdString();
        EXPECT_FALSE(FailureMessage::textForm(scenario.failure).isEmpty()) << "the details stay in the text form";
    }
}

// Our own failures are told apart by their types and signs, never by their texts: a message that names a
// folder "401" is not a refused session. Only a failure of no type of ours is read by the text rules.
TEST(FailureMessageTest, OwnMessagesAndTheSpecifiedRulesStay)
{
    const QString sessionExpired = QStringLiteral("Deine Sitzung ist abgelaufen. Bitte abmelden und erneut einloggen.");
    // The rows give complete texts for each mapping, because this is where the two may differ: a
    // failure carrying the signs of status 401 is an expired session for the sync, while the
    // sign-in keeps the exception's own text or its general sign-in message.
    struct Case {
        std::exception_ptr failure;
        QString sync;
        QString auth;
    };
    // The rows come in contrasting pairs. "Belege 401" with "Permission denied" is passed without
    // signs and stays untouched, although a plain `runtime_error` with "Permission denied" becomes
    // the folder message in the sync. A leading "Exception: " is cut off, so "Exception: Speicher
    // voll" reads "Speicher voll" in both.
    const QList<Case> cases{
        {std::make_exception_ptr(VellumixCloudException(QStringLiteral("Cloud-Dateien konnten nicht geladen werden (401)."),
                                                        FailureSigns::forStatus(401))),
         sessionExpired, QStringLiteral("Cloud-Dateien konnten nicht geladen werden (401).")},
        {std::make_exception_ptr(VellumixCloudException(QStringLiteral("unauthorized"), FailureSigns::read(u"unauthorized"))),
         sessionExpired, QStringLiteral("unauthorized")},
        {std::make_exception_ptr(VellumixSyncException(QStringLiteral("„Belege 401“ wurde übersprungen: Permission denied"))),
         QStringLiteral("„Belege 401“ wurde übersprungen: Permission denied"),
         QStringLiteral("„Belege 401“ wurde übersprungen: Permission denied")},
        {std::make_exception_ptr(IdentityError(QStringLiteral("internal-error"),
                                               QStringLiteral("The authentication server answered with status 401."),
                                               FailureSigns::forStatus(401))),
         sessionExpired, QStringLiteral("Die Anmeldung ist fehlgeschlagen. Bitte versuche es erneut.")},
        {std::make_exception_ptr(HttpCancelledException()), FailureMessage::unexpected(),
         QStringLiteral("Die Anmeldung wurde abgebrochen.")},
        {std::make_exception_ptr(std::runtime_error("open: Permission denied")),
         QStringLiteral("Vellumix darf auf einen Sync-Ordner nicht zugreifen. Bitte wähle den betroffenen Ordner erneut aus."),
         FailureMessage::unexpected()},
        {std::make_exception_ptr(VellumixSyncException(QStringLiteral("Es ist kein Sync-Ordner ausgewählt."))),
         QStringLiteral("Es ist kein Sync-Ordner ausgewählt."), QStringLiteral("Es ist kein Sync-Ordner ausgewählt.")},
        {std::make_exception_ptr(std::runtime_error("Exception: Speicher voll")), QStringLiteral("Speicher voll"),
         QStringLiteral("Speicher voll")},
    };
    for (const Case &scenario : cases) {
        // These rows have no name of their own, so the failure's text form labels the case in the
        // output.
        SCOPED_TRACE(FailureMessage::textForm(scenario.failure).toStdString());
        EXPECT_EQ(VellumixDesktopSyncService::friendlySyncError(scenario.failure), scenario.sync);
        EXPECT_EQ(VellumixAuthService::friendlyAuthError(scenario.failure), scenario.auth);
    }
}

// A session the identity provider ended, or a stored sign-in it could not take up, says why in both
// mappings; the codes of a refused sign-in keep their own texts.
TEST(FailureMessageTest, ALostSessionSaysWhy)
{
    using Cause = SessionLostError::Cause;
    // Wraps the underlying failure in a `SessionLostError`, the way the rows below need it; the
    // detail may be null when the cause alone says enough.
    const auto lost = [](Cause cause, std::exception_ptr detail) {
        return std::make_exception_ptr(SessionLostError(cause, std::move(detail)));
    };
    // Builds a refusal that carries the given code. It serves twice: as the detail inside a lost
    // session, and bare at the end of the test.
    const auto refused = [](const char *code) {
        return std::make_exception_ptr(IdentityError(QString::fromUtf8(code), QStringLiteral("USER")));
    };
    // The test creates neither file. The paths are put into the exceptions and must come back
    // unchanged between the quotation marks of the expected message.
    const QString key = QStringLiteral("/home/ada/.local/share/Vellumix/data_protection.key");
    const QString user = QStringLiteral("/home/ada/.local/share/Vellumix/identity_user.json");
    struct Case {
        const char *what;
        std::exception_ptr failure;
        QString expected;
    };
    // The two unreadable cases carry different exception types, a `LocalFileException` with a
    // reason and a standard `filesystem_error` with an error code, yet both must end in "Zugriff
    // verweigert" followed by the path. The damaged case has no detail at all and still needs its
    // full text.
    const QList<Case> cases{
        {"disabled", lost(Cause::AccountDisabled, refused("user-disabled")),
         QStringLiteral("Dein Konto wurde deaktiviert. Bitte wende dich an den Support.")},
        {"deleted", lost(Cause::AccountDeleted, refused("user-not-found")), QStringLiteral("Dein Konto existiert nicht mehr.")},
        {"revoked", lost(Cause::SignInExpired, refused("user-token-expired")),
         QStringLiteral("Deine Anmeldung ist abgelaufen. Bitte melde dich erneut an.")},
        {"key unreadable",
         lost(Cause::StoredSignInUnreadable,
              std::make_exception_ptr(LocalFileException(LocalFileException::Operation::ReadFile, key, QStringLiteral("Permission denied"),
                                                         LocalFileException::Reason::AccessDenied))),
         QStringLiteral("Die gespeicherte Anmeldung konnte nicht gelesen werden: Zugriff verweigert („%1“).").arg(key)},
        {"stored user unreadable",
         lost(Cause::StoredSignInUnreadable,
              std::make_exception_ptr(std::filesystem::filesystem_error(
                  "denied", std::filesystem::path(user.toStdString()), std::make_error_code(std::errc::permission_denied)))),
         QStringLiteral("Die gespeicherte Anmeldung konnte nicht gelesen werden: Zugriff verweigert („%1“).").arg(user)},
        {"sealed with another key", lost(Cause::StoredSignInDamaged, nullptr),
         QStringLiteral("Die gespeicherte Anmeldung ist beschädigt oder mit einem anderen Schlüssel gesichert. Bitte melde "
                        "dich erneut an.")},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.what);
        EXPECT_EQ(VellumixAuthService::friendlyAuthError(scenario.failure), scenario.expected);
        EXPECT_EQ(VellumixDesktopSyncService::friendlySyncError(scenario.failure), scenario.expected);
    }
    // The same codes without the `SessionLostError` around them belong to a sign-in attempt and
    // read differently: "user-not-found" says that e-mail or password is wrong, not that the
    // account no longer exists.
    EXPECT_EQ(VellumixAuthService::friendlyAuthError(refused("user-disabled")), QStringLiteral("Dieses Konto wurde deaktiviert."));
    EXPECT_EQ(VellumixAuthService::friendlyAuthError(refused("user-not-found")), QStringLiteral("E-Mail oder Passwort ist falsch."));
}

} // namespace
