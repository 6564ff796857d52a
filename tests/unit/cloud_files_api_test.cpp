/*
 * Runs VellumixCloudApiService against scripted HTTP answers and checks what it sends, returns and
 * leaves on disk. A test queues responses by method and path, awaits a call, then compares the
 * recorded requests, the result or the failure text. A full upload takes three requests: a POST
 * for a transfer URL, a PUT of the body to that URL and a POST to confirm. A download takes two: a
 * POST for the URL and a GET whose body ends up in the target file. The fixture stores a session
 * first, so these sequences hold no sign-in traffic. HashingSource is also tested directly,
 * without any HTTP.
 */
#include "platform/data_protection.h"
#include "platform/preferences_store.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_cloud_exception.h"
#include "support/async.h"
#include "support/fake_identity_provider.h"
#include "support/scripted_http_client.h"
#include "utils/hashing_source.h"
#include "utils/sha1.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Gives the value of the first header with this name, ignoring case as HTTP does. An absent header
// and one with an empty value both come back empty, so an isEmpty() check covers either.
QByteArray headerOf(const HttpRequest &request, QByteArrayView name)
{
    for (const auto &header : request.headers)
        if (name.compare(header.name, Qt::CaseInsensitive) == 0)
            return header.value;
    return {};
}

// Hands bytes through unchanged both ways, so stored values stay comparable with the literals in
// the tests.
class PlainProtection final : public DataProtection {
public:
    QCoro::Task<QByteArray> protect(QByteArray plain) override { co_return plain; }
    QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray bytes) override { co_return bytes; }
};

// Writes half of a body into the response sink, then loses the connection.
class CutOffHttpClient final : public HttpClient {
public:
    // Not owned, and must be set before the first request without a sink, since send()
    // dereferences it unchecked.
    ScriptedHttpClient *inner = nullptr;
    QByteArray partialBody;

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        // Requests without a sink still get their queued answers from the scripted client. Only a
        // request that streams its response is cut off, so the JSON call before a download can
        // succeed.
        if (!request.responseSink)
            co_return co_await inner->send(std::move(request));
        // The bytes must reach the sink before the throw: the caller then has a partly written
        // body to discard, not merely a request that failed.
        request.responseSink->write(partialBody);
        throw HttpTransportException("Remote host closed the connection");
    }
};

class CloudFilesApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A stored session and no signed-in provider user: requests go out without a session exchange.
        await(m_preferences.writeText(VellumixCloudApiService::sessionTokenKey, QStringLiteral("tok")));
        await(m_preferences.writeText(VellumixCloudApiService::sessionUserIdKey, QStringLiteral("u1")));
        await(m_preferences.writeText(VellumixCloudApiService::sessionProviderKey, QStringLiteral("firebase")));
    }

    // Creates a file below the temporary folder, with any missing parent folders, and returns its
    // full path. The QFile closes on return, so the bytes are on disk before the caller uses the
    // path.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // compiles only in void functions.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    static QByteArray read(const QString &path)
    {
        QFile in(path);
        // The marker keeps a file that can't be opened apart from an empty one, which reads as no
        // bytes.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
    }

    // Runs a task that is expected to fail and returns the message of its VellumixCloudException.
    // Other exception types pass through and fail the test, which is why transport errors are
    // checked with EXPECT_THROW instead.
    template <typename T>
    static QString cloudFailure(QCoro::Task<T> &&task)
    {
        try {
            await(std::move(task));
        } catch (const VellumixCloudException &error) {
            return error.message();
        }
        // A task that succeeds gives this text, so the comparison with the expected message fails
        // visibly.
        return QStringLiteral("<no failure>");
    }

    QTemporaryDir m_dir;
    ScriptedHttpClient m_http;
    FakeIdentityProvider m_identity;
    PreferencesStore m_preferences{std::nullopt};
    PlainProtection m_protection;
    // Declared last because it is built from the members above: they are constructed before it and
    // destroyed after it.
    VellumixCloudApiService m_api{m_http, m_identity, m_preferences, QStringLiteral("https://cloud.test"), &m_protection};
};

TEST_F(CloudFilesApiTest, ListingKeepsObjectElementsAndReportsRefusals)
{
    // Of four elements the string and the number are dropped and two objects remain, the first
    // kept although it has no name. The JSON escape stands for a single backslash, which becomes
    // the slash in "x/y".
    m_http.respond("GET", "/api/cloud/files", 200, R"({"files":["text",3,{"id":"a"},{"id":"b","name":"x\\y"}]})");
    const auto files = await(m_api.listCloudFiles());
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[1].relativePath, QStringLiteral("x/y"));
    const HttpRequest &request = m_http.requests().front();
    EXPECT_EQ(request.url.toString(), QStringLiteral("https://cloud.test/api/cloud/files"));
    bool auth = false, noCache = false;
    for (const auto &header : request.headers) {
        auth |= header.name == "Authorization" && header.value == "Bearer tok";
        noCache |= header.name == "Cache-Control" && header.value == "no-cache";
    }
    EXPECT_TRUE(auth && noCache);

    // An object where the array belongs counts as an empty list, not as a failure.
    m_http.respond("GET", "/api/cloud/files", 200, R"({"files":{"a":1}})");
    EXPECT_TRUE(await(m_api.listCloudFiles()).isEmpty());
    // A blank "message" is passed over in favour of "error", which is trimmed: " Wartung " becomes
    // "Wartung".
    m_http.respond("GET", "/api/cloud/files", 500, R"({"message":"  ","error":" Wartung "})");
    EXPECT_EQ(cloudFailure(m_api.listCloudFiles()), QStringLiteral("Wartung"));
    // With no JSON to take a text from, the message falls back to a fixed sentence carrying the
    // status code.
    m_http.respond({"GET", "/api/cloud/files", HttpResponse{404, {{"Content-Type", "text/html"}}, "<html/>"}, {}, {}});
    EXPECT_EQ(cloudFailure(m_api.listCloudFiles()), QStringLiteral("Cloud-Dateien konnten nicht geladen werden (404)."));
}

TEST_F(CloudFilesApiTest, UploadStreamsTheFileAndConfirmsIt)
{
    const QString path = file("a.txt", "abc");
    m_http.respond("POST", "/api/cloud/upload-url", 200,
                   R"({"ok":true,"uploadUrl":"http://127.0.0.1:1/blob/a?sig=x%2By&sp=cw","fileId":"f1","blobPath":"b"})");
    m_http.respond("PUT", "/blob/a", 201, "");
    m_http.respond("POST", "/api/cloud/upload-complete", 200, R"({"ok":true})");

    qint64 progress = 0;
    // A file id of blanks counts as none: the request body below has no "fileId" field.
    const auto result = await(m_api.uploadFile(QStringLiteral("   "), path, "a.txt", "text/plain", "D/a.txt",
                                               [&](qint64 done, qint64) { progress = done; }));
    EXPECT_EQ(result.fileId, QStringLiteral("f1"));
    EXPECT_EQ(result.sizeBytes, 3);
    EXPECT_EQ(result.sentHash, Sha1::hexOf("abc")) << "the hash of the bytes sent, without a second read";
    EXPECT_LE(qAbs(result.uploadedAt.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_GT(progress, 0);

    ASSERT_EQ(m_http.requests().size(), 3);
    EXPECT_EQ(m_http.requests()[0].body,
              R"({"fileName":"a.txt","relativePath":"D/a.txt","mimeType":"text/plain","sizeBytes":3,"desktopSync":true})");
    const HttpRequest &put = m_http.requests()[1];
    // Compared in encoded form, because turning %2B into a bare plus would change the query and go
    // unnoticed in a decoded comparison.
    EXPECT_EQ(put.url.toEncoded(), "http://127.0.0.1:1/blob/a?sig=x%2By&sp=cw") << "the issued URL is used unchanged";
    EXPECT_EQ(put.body, "abc");
    EXPECT_EQ(headerOf(put, "x-ms-blob-type"), "BlockBlob");
    EXPECT_EQ(headerOf(put, "Content-Type"), "text/plain");
    EXPECT_EQ(headerOf(put, "Content-MD5"), "kAFQmDzST7DWlj99KOF/cg==") << "the blob store refuses a body that differs";
    // The session token belongs to the cloud service and must not travel to the blob host.
    EXPECT_TRUE(headerOf(put, "Authorization").isEmpty());
    EXPECT_EQ(m_http.requests()[2].body, R"({"fileId":"f1"})");

    m_http.respond("POST", "/api/cloud/upload-url", 200, R"({"ok":true,"uploadUrl":"http://127.0.0.1:1/b","fileId":"x"})");
    m_http.respond("PUT", "/b", 201, "");
    m_http.respond("POST", "/api/cloud/upload-complete", 200, R"({"ok":true})");
    await(m_api.uploadFile(QStringLiteral(" x "), path, "a.txt", "text/plain", "D/a.txt"));
    // The request list keeps growing, so index 3 is the first request of this second upload. The
    // id " x " is sent trimmed, as the last field.
    EXPECT_EQ(m_http.requests()[3].body,
              R"({"fileName":"a.txt","relativePath":"D/a.txt","mimeType":"text/plain","sizeBytes":3,"desktopSync":true,"fileId":"x"})");
}

// How a sender may read an upload body: in order, going back to resend, skipping ahead, stopping early.
TEST_F(CloudFilesApiTest, TheSentHashIsTakenOnlyOverEveryByteInOrder)
{
    const QByteArray bytes = "0123456789abcdef";
    const QString path = file("body.bin", bytes);
    struct Case {
        const char *name;
        std::function<void(HashingSource &)> reads;
        bool hasDigest;
    };
    // The body has 16 bytes. Going back to 4 after reading 10 delivers bytes 4 to 9 twice, yet the
    // digest must count them once. Seeking from 4 to 8 leaves bytes 4 to 7 unread, and read(15)
    // misses the last one, so neither may yield a digest.
    const Case cases[] = {
        {"in two pieces", [](HashingSource &s) { s.read(5); s.read(100); }, true},
        {"resent from the start", [](HashingSource &s) { s.read(10); s.seek(0); s.read(3); s.read(100); }, true},
        {"back into the middle", [](HashingSource &s) { s.read(10); s.seek(4); s.read(100); }, true},
        {"skipping ahead", [](HashingSource &s) { s.read(4); s.seek(8); s.read(100); }, false},
        {"stopped early", [](HashingSource &s) { s.read(15); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HashingSource source(path);
        ASSERT_TRUE(source.openFile());
        EXPECT_EQ(source.size(), bytes.size());
        c.reads(source);
        EXPECT_EQ(source.hexDigest(), c.hasDigest ? std::optional(Sha1::hexOf(bytes)) : std::nullopt);
    }
    HashingSource missing(m_dir.filePath(QStringLiteral("fehlt.bin")));
    EXPECT_FALSE(missing.openFile());
    EXPECT_FALSE(missing.errorString().isEmpty());
}

TEST_F(CloudFilesApiTest, UploadFailures)
{
    const QString path = file("a.txt", "abc");
    // The missing file is noticed before anything is sent, as the empty request list shows.
    EXPECT_EQ(cloudFailure(m_api.uploadFile(std::nullopt, m_dir.filePath("missing"), "m", "text/plain", "m")),
              QStringLiteral("Die lokale Datei wurde nicht gefunden."));
    EXPECT_TRUE(m_http.requests().isEmpty());

    // An answer with "ok" but no uploadUrl is still a failed preparation.
    m_http.respond("POST", "/api/cloud/upload-url", 200, R"({"ok":true,"fileId":"f1"})");
    EXPECT_EQ(cloudFailure(m_api.uploadFile(std::nullopt, path, "a.txt", "text/plain", "a.txt")),
              QStringLiteral("Cloud-Upload konnte nicht vorbereitet werden."));

    m_http.respond("POST", "/api/cloud/upload-url", 200, R"({"ok":true,"uploadUrl":"http://127.0.0.1:1/b","fileId":"f1"})");
    m_http.respond("PUT", "/b", 403, "<Error/>");
    EXPECT_EQ(cloudFailure(m_api.uploadFile(std::nullopt, path, "a.txt", "text/plain", "a.txt")),
              QStringLiteral("Cloud-Upload fehlgeschlagen (403)."));
    EXPECT_EQ(m_http.pending(), 0);
    EXPECT_EQ(m_http.requests().back().method, "PUT") << "no upload-complete after a failed PUT";
}

TEST_F(CloudFilesApiTest, DownloadWritesOnlyACompleteBodyOverTheTarget)
{
    // Neither parent folder exists yet, so the download has to create them.
    const QString target = m_dir.filePath("new/folder/a.txt");
    m_http.respond("POST", "/api/cloud/download-url", 200, R"({"ok":true,"downloadUrl":"http://127.0.0.1:1/blob?sig=1"})");
    m_http.respond("GET", "/blob", 200, "fresh bytes");
    EXPECT_EQ(await(m_api.downloadFile(QStringLiteral(" f1 "), target)).toStdString(),
              Sha1::hexOf("fresh bytes").toStdString()) << "the content hash, taken on the way";
    EXPECT_EQ(read(target), QByteArray("fresh bytes"));
    EXPECT_EQ(m_http.requests()[0].body, R"({"fileId":"f1"})");
    EXPECT_TRUE(m_http.requests()[1].headers.isEmpty()) << "the blob GET carries no headers of its own";

    EXPECT_EQ(cloudFailure(m_api.downloadFile(QStringLiteral("  "), target)), QStringLiteral("Cloud-Datei-ID fehlt."));
    m_http.respond("POST", "/api/cloud/download-url", 200, R"({"ok":true})");
    EXPECT_EQ(cloudFailure(m_api.downloadFile(QStringLiteral("f1"), target)),
              QStringLiteral("Cloud-Download konnte nicht vorbereitet werden."));
    m_http.respond("POST", "/api/cloud/download-url", 200, R"({"ok":true,"downloadUrl":"http://127.0.0.1:1/blob"})");
    m_http.respond("GET", "/blob", 404, "gone");
    EXPECT_EQ(cloudFailure(m_api.downloadFile(QStringLiteral("f1"), target)),
              QStringLiteral("Cloud-Download fehlgeschlagen (404)."));
    // The three failures above, a blank id, an answer without a URL and a 404, must leave the
    // earlier download in place. The 404 body "gone" must not replace it either.
    EXPECT_EQ(read(target), QByteArray("fresh bytes"));

    // A connection lost mid-body leaves the old file byte for byte and no temporary file behind.
    CutOffHttpClient cutOff;
    cutOff.inner = &m_http;
    cutOff.partialBody = "half of the new";
    // A second service over the same preferences, so it finds the stored session while its traffic
    // runs through the cutting client.
    VellumixCloudApiService api(cutOff, m_identity, m_preferences, QStringLiteral("https://cloud.test"), &m_protection);
    m_http.respond("POST", "/api/cloud/download-url", 200, R"({"ok":true,"downloadUrl":"http://127.0.0.1:1/blob"})");
    EXPECT_THROW(await(api.downloadFile(QStringLiteral("f1"), target)), HttpTransportException);
    EXPECT_EQ(read(target), QByteArray("fresh bytes"));
    // Hidden files are listed too, so a leftover with a leading dot would also show.
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList({"a.txt"}));
}

TEST_F(CloudFilesApiTest, TransferUrlsGoOnlyWhereTheServiceItselfMayGo)
{
    const QString target = m_dir.filePath("a.txt");
    // The source has to exist, or the upload would fail with the missing-file message before its
    // URL is looked at.
    const QString source = file("source.txt", "abc");
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/blob", "http://10.0.0.1/blob", "http:///blob",
                            "http://user:pw@127.0.0.1/blob", "data:text/plain,abc", "/relative/blob"}) {
        SCOPED_TRACE(url);
        const QByteArray download = QByteArray(R"({"ok":true,"downloadUrl":")") + url + "\"}";
        m_http.respond("POST", "/api/cloud/download-url", 200, download);
        EXPECT_EQ(cloudFailure(m_api.downloadFile(QStringLiteral("f1"), target)),
                  QStringLiteral("Cloud-Download konnte nicht vorbereitet werden."));
        const QByteArray upload = QByteArray(R"({"ok":true,"fileId":"f1","uploadUrl":")") + url + "\"}";
        m_http.respond("POST", "/api/cloud/upload-url", 200, upload);
        EXPECT_EQ(cloudFailure(m_api.uploadFile(std::nullopt, source, "a.txt", "text/plain", "a.txt")),
                  QStringLiteral("Cloud-Upload konnte nicht vorbereitet werden."));
        EXPECT_EQ(m_http.pending(), 0);
        EXPECT_FALSE(QFileInfo::exists(target));
    }
    // Must run before the accepted download below, which adds a GET to the same list.
    for (const auto &request : m_http.requests())
        EXPECT_EQ(request.method, "POST") << "no transfer was sent";

    // Over https a host other than the service's own is accepted.
    m_http.respond("POST", "/api/cloud/download-url", 200, R"({"ok":true,"downloadUrl":"https://blob.example/c/b?sig=1"})");
    m_http.respond("GET", "/c/b", 200, "bytes");
    await(m_api.downloadFile(QStringLiteral("f1"), target));
    EXPECT_EQ(read(target), QByteArray("bytes"));
}

TEST_F(CloudFilesApiTest, ABodyShorterThanItsAnnouncedLengthIsNoDownload)
{
    const QString target = file("a.txt", "old bytes");
    m_http.respond("POST", "/api/cloud/download-url", 200, R"({"ok":true,"downloadUrl":"http://127.0.0.1:1/blob"})");
    ScriptedHttpClient::Step step;
    step.method = "GET";
    step.path = QStringLiteral("/blob");
    // The status is 200 and the body arrives without an error, but it has 11 bytes where 5242880
    // were announced. Only comparing the two lengths reveals the loss.
    step.response = HttpResponse{200, {{"Content-Length", "5242880"}}, "only a part"};
    m_http.respond(std::move(step));
    EXPECT_THROW(await(m_api.downloadFile(QStringLiteral("f1"), target)), HttpTransportException);
    EXPECT_EQ(read(target), QByteArray("old bytes"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"a.txt"}));
}

} // namespace
