// What a user reads when something outside the client fails for real: the dev stack's fault routes, closed
// ports, cloud entries this computer cannot store, a damaged preferences file. Every case runs vellumix-cli
// twice, as text and with --json, on an installation of its own signed in to an account of its own.

#include "support/async.h"
#include "support/cli_installation.h"
#include "support/devstack.h"
#include "support/devstack_test.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace {

// Checks the wording of failures by bringing about real ones and reading what the client prints.
// Each row of the table names a way to arrange the failure, the command to run and a fragment its
// message must contain. Per row the test creates a cloud account over HTTP and a separate
// installation, signs in if asked, lets the row arrange its trouble, then runs the command twice.
// The text run is checked for exit code, fragment and forbidden words. The JSON run is checked for
// the same wording and, where there is a technical cause, for a filled detail field.
const QString password = QStringLiteral("geheim123");

// Technical words and plain English that must never reach a user.
const QRegularExpression &forbidden()
{
    // The first alternatives match anywhere, so even a printed http address trips them. The
    // English words need word boundaries, otherwise "not" would be found in a German name such as
    // notiz.txt. The pattern is static and so compiled only once.
    static const QRegularExpression pattern(
        QStringLiteral("Exception|QIODevice|boost|Http|\\b(the|not|could|failed|error|refused|closed|denied|"
                       "connection|operation|directory|unknown|invalid|such|while|cannot|unable|incomplete)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

quint16 closedPort()
{
    // No port is given, so the system picks a free one. Its number is read before the server is
    // destroyed, and a connection to it is then refused as nobody listens.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // free again once the server is gone
}

// An account made through the emulator and the service directly, with files in its cloud that this
// client did not upload.
class CloudAccount final {
public:
    // Works in two steps whose order is fixed: the sign-up at the emulator yields an ID token, and
    // the service exchanges that for the session token used by `putFile`. The stack is held by
    // reference and must outlive the account.
    explicit CloudAccount(Devstack &stack) : m_stack(stack)
    {
        // Ten hex digits of a fresh UUID keep the addresses of the cases apart on the shared
        // stack.
        email = QStringLiteral("msg-%1@example.com").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
        boost::json::object signUp{{"email", email.toStdString()}, {"password", password.toStdString()},
                                   {"returnSecureToken", true}};
        const auto account = stack.json("POST",
                                        QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo-key")
                                            .arg(stack.emulatorHost()),
                                        signUp);
        boost::json::object exchange{{"idToken", account.as_object().at("idToken")},       {"deviceId", "vx_desktop_test"},
                                     {"platform", "windows"},                  {"appVersion", "1.0.0-desktop"},
                                     {"previousSessionToken", ""},             {"desktopSync", true}};
        const auto session = stack.json("POST", stack.serviceBaseUrl() + QStringLiteral("/api/auth/firebase-session"),
                                        exchange);
        // Stored as a complete header value, ready to be sent as Authorization.
        m_bearer = "Bearer " + QByteArray::fromStdString(std::string(session.as_object().at("token").as_string()));
    }

    // Follows the upload protocol in three steps: ask the service for an upload address, send the
    // bytes there, then report the file as complete by its id. The client under test takes no
    // part, so the file is new to it at its next sync.
    void putFile(const QString &relativePath, const QByteArray &bytes)
    {
        // The name is the part after the last slash, "Akte/notiz.txt" giving "notiz.txt". A path
        // without a slash is its own name.
        boost::json::object ask{{"fileName", relativePath.section(u'/', -1).toStdString()},
                                {"relativePath", relativePath.toStdString()},
                                {"mimeType", "text/plain"},
                                {"sizeBytes", bytes.size()},
                                {"desktopSync", true}};
        const auto upload = m_stack.json("POST", m_stack.serviceBaseUrl() + QStringLiteral("/api/cloud/upload-url"), ask,
                                         {{"Authorization", m_bearer}});
        HttpRequest put;
        put.method = "PUT";
        put.url = QUrl(QString::fromStdString(std::string(upload.as_object().at("uploadUrl").as_string())));
        // Azure Blob Storage requires this header when a blob is created by a single PUT. The
        // bearer token is not sent here, as it belongs to the service.
        put.setHeader("x-ms-blob-type", "BlockBlob");
        put.body = bytes;
        // A failed assertion leaves only this function: the completion is not reported, but the
        // caller goes on.
        ASSERT_EQ(await(m_http.send(std::move(put))).status, 201);
        m_stack.json("POST", m_stack.serviceBaseUrl() + QStringLiteral("/api/cloud/upload-complete"),
                     {{"fileId", upload.as_object().at("fileId")}}, {{"Authorization", m_bearer}});
    }

    QString email;

private:
    Devstack &m_stack;
    QtHttpClient m_http;
    QByteArray m_bearer;
};

// Bundles references to objects owned by the loop below, so that each `arrange` can reach all
// three. It must not be kept beyond its round.
struct Scene {
    Devstack &stack;
    CloudAccount &account;
    CliInstallation &cli;
};

struct Case {
    const char *what;
    std::function<void(Scene &)> arrange; // after the sign-in
    // A trailing "--email" is completed with the account's address at run time, because that
    // address does not exist yet when the table is built.
    QStringList command;
    QString expected;      // part of the German message
    // When false the installation stays signed out, though the account is still created for
    // commands such as `login`.
    bool signIn = true;
    bool needsNonRoot = false;
    // A failure keeps its technical text for diagnostics; a cloud file passed over has none to keep.
    bool hasCause = true;
};

QString folderIn(const CliInstallation &cli)
{
    return cli.path(QStringLiteral("Ablage"));
}

// Creating the path succeeds if it already exists, so a case may put files into the folder before
// connecting it. Connecting needs a signed-in installation or one that accepts the command, as a
// non-zero exit fails the test.
void addFolder(Scene &scene)
{
    QDir().mkpath(folderIn(scene.cli));
    const CliRun added = scene.cli.run({QStringLiteral("folders"), QStringLiteral("add"), folderIn(scene.cli)});
    ASSERT_EQ(added.exitCode, 0) << added;
}

// The status is 200 on purpose: the client cannot go by the status code and has to notice that the
// body is not the JSON it asked for.
boost::json::object htmlAnswer(const char *endpoint)
{
    return {{"endpoint", endpoint}, {"status", 200}, {"body", "<html><body>Wartung</body></html>"},
            {"contentType", "text/html"}};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile does not create missing directories, which nested paths such as Akte/notiz.txt need.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gathers the user-facing texts from the top level and from the `account` and `sync` parts. A
// missing part or field, or one that is not a string, is passed over, so the list may be empty.
QStringList messagesOf(const boost::json::object &state)
{
    QStringList messages;
    // Takes a pointer because `if_contains` answers null for a missing key.
    const auto add = [&messages](const boost::json::value *value) {
        if (value && value->is_string())
            messages.append(QString::fromStdString(std::string(value->as_string())));
    };
    add(state.if_contains("errorMessage"));
    for (const char *part : {"account", "sync"})
        if (const auto *object = state.if_contains(part); object && object->is_object())
            for (const char *field : {"errorMessage", "infoMessage", "runNotice"})
                add(object->as_object().if_contains(field));
    return messages;
}

// One non-empty `errorDetail` in any of the three places is enough. An empty string does not
// count, since it would tell a maintainer nothing.
bool hasDetail(const boost::json::object &state)
{
    const auto filled = [](const boost::json::value *value) { return value && value->is_string() && !value->as_string().empty(); };
    if (filled(state.if_contains("errorDetail")))
        return true;
    for (const char *part : {"account", "sync"})
        if (const auto *object = state.if_contains(part); object && object->is_object()
            && filled(object->as_object().if_contains("errorDetail")))
            return true;
    return false;
}

class FailureMessagesIntegrationTest : public DevstackTest {};

// Text and JSON runs share one scene, so both have to describe the same cause. Faults are cleared
// and account and installation are made anew per case, which keeps one case's trouble out of the
// next.
TEST_F(FailureMessagesIntegrationTest, EveryRealFailureReadsAsOneGermanMessageAndJsonKeepsTheDetail)
{
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    // The name has only 134 characters, but each ä takes two bytes in UTF-8: 130 × 2 + 4 = 264,
    // above the 255 bytes that common Linux file systems allow for one name.
    const QString longName = QString(130, QChar(0x00E4)) + QStringLiteral(".txt"); // 264 bytes on disk
    // The values after the expected text are positional: signed in, needs a user other than root,
    // has a technical cause. "true, false, false" thus means signed in, also run as root, no
    // detail demanded.
    const QList<Case> cases{
        {"password e-mail with the service down",
         [&](Scene &s) { s.cli.setEnvironment(QStringLiteral("VELLUMIX_SERVICE_BASE_URL"), QStringLiteral("http://") + closed); },
         {QStringLiteral("reset-password"), QStringLiteral("--email"), QStringLiteral("jemand@example.com")},
         QStringLiteral("nicht erreichbar"), false},
        {"sign-in with the service down",
         [&](Scene &s) { s.cli.setEnvironment(QStringLiteral("VELLUMIX_SERVICE_BASE_URL"), QStringLiteral("http://") + closed); },
         {QStringLiteral("login"), QStringLiteral("--email")}, QStringLiteral("nicht erreichbar"), false},
        {"sign-in with the identity provider down",
         [&](Scene &s) { s.cli.setEnvironment(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST"), closed); },
         {QStringLiteral("login"), QStringLiteral("--email")}, QStringLiteral("Keine Verbindung zur Anmeldung"), false},
        {"listing cut off mid-body",
         [&](Scene &s) {
             addFolder(s);
             // Set after the folder is connected, so that the preparation itself does not meet the
             // fault.
             s.stack.addFault({{"endpoint", "/api/cloud/files"}, {"closeMidBody", true}});
         },
         {QStringLiteral("sync")}, QStringLiteral("unterbrochen")},
        {"listing answered by an HTML page",
         [&](Scene &s) {
             addFolder(s);
             s.stack.addFault(htmlAnswer("/api/cloud/files"));
         },
         {QStringLiteral("sync")}, QStringLiteral("unerwartete Antwort")},
        {"usage answered by an HTML page",
         [&](Scene &s) { s.stack.addFault(htmlAnswer("/api/purchases/status")); },
         {QStringLiteral("status")}, QStringLiteral("unerwartete Antwort")},
        {"download cut off mid-body",
         [&](Scene &s) {
             addFolder(s);
             s.account.putFile(QStringLiteral("bericht.txt"), QByteArray(4096, 'x'));
             // Only downloads are cut. The listing still works, so the client knows the file and
             // the message can name it.
             s.stack.addFault({{"endpoint", "blob:download"}, {"closeMidBody", true}});
         },
         {QStringLiteral("sync")}, QStringLiteral("bericht.txt")},
        {"cloud file where a local folder is",
         [&](Scene &s) {
             // Writing a file below Akte makes Akte a local directory. The cloud then gets a plain
             // file of the same name, and the sync cannot put it in that place.
             writeFile(QDir(folderIn(s.cli)).filePath(QStringLiteral("Akte/notiz.txt")), "lokal\n");
             addFolder(s);
             s.account.putFile(QStringLiteral("Akte"), "Inhalt\n");
         },
         {QStringLiteral("sync")}, QStringLiteral("Akte"), true, false, false},
        {"cloud file whose name is too long here",
         [&](Scene &s) {
             addFolder(s);
             s.account.putFile(longName, "lang\n");
         },
         {QStringLiteral("sync")}, QStringLiteral("zu lang"), true, false, false},
        {"unreadable local file",
         [&](Scene &s) {
             const QString file = QDir(folderIn(s.cli)).filePath(QStringLiteral("geheim.txt"));
             writeFile(file, "geheim\n");
             // An empty permission set takes reading away from the owner as well. Root would read
             // the file regardless, hence the flag that skips this case for root.
             QFile::setPermissions(file, QFileDevice::Permissions());
             addFolder(s);
         },
         {QStringLiteral("sync")}, QStringLiteral("geheim.txt"), true, true},
        {"damaged preferences file",
         [&](Scene &s) {
             // Replaces the file after the sign-in. Neither the string nor the object is closed,
             // so it cannot be parsed, and the message has to name the file.
             writeFile(s.cli.path(QStringLiteral(".local/share/app.vellumix/Vellumix/preferences.json")),
                       "{\"desktop.vellumix_desktop_sync_folders_v1\": \"[");
         },
         {QStringLiteral("status")}, QStringLiteral("preferences.json")},
    };

    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.what);
        if (scenario.needsNonRoot && ::geteuid() == 0)
            continue; // permissions do not stop root
        // Comes first because creating the account and signing in already talk to the stack, where
        // a fault left by the previous case could still be active.
        m_stack->clearFaults();
        CloudAccount account(*m_stack);
        CliInstallation cli(*m_stack);
        Scene scene{*m_stack, account, cli};
        if (scenario.signIn) {
            const CliRun login = cli.run({QStringLiteral("login"), QStringLiteral("--email"), account.email}, password);
            ASSERT_EQ(login.exitCode, 0) << login;
        }
        // Runs after the sign-in, because some cases cut off the service or damage the preferences
        // that the sign-in relies on.
        scenario.arrange(scene);
        QStringList command = scenario.command;
        if (command.last() == u"--email")
            command.append(account.email);

        const CliRun text = cli.run(command, password);
        // Both streams are joined, so a forbidden word is found wherever it was printed.
        const QString shown = text.out + text.err;
        // A cloud file passed over leaves the run done with notes (exit code 3); its message goes to
        // standard error.
        if (scenario.hasCause)
            EXPECT_NE(text.exitCode, 0) << text;
        else
            EXPECT_TRUE(text.exitCode == 0 || text.exitCode == 3) << text;
        EXPECT_TRUE(shown.contains(scenario.expected)) << text;
        EXPECT_FALSE(forbidden().match(shown).hasMatch()) << forbidden().match(shown).captured(0).toStdString() << "\n" << text;

        // The cause is still in place for this second run, as none of the faults above is limited
        // to a number of uses.
        const CliRun json = cli.run(QStringList{QStringLiteral("--json")} + command, password);
        const boost::json::object state = json.json();
        const QStringList messages = messagesOf(state);
        // The messages are joined because the expected fragment may sit in any one of them, while
        // the forbidden words are checked message by message.
        EXPECT_TRUE(messages.join(u'\n').contains(scenario.expected)) << json;
        for (const QString &message : messages)
            EXPECT_FALSE(forbidden().match(message).hasMatch()) << message.toStdString();
        if (scenario.hasCause)
            EXPECT_TRUE(hasDetail(state)) << "the technical text stays for diagnostics\n" << json;
    }
}

} // namespace
