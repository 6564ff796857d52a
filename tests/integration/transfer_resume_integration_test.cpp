// Files in blocks and cut transfers that go on, against the dev stack's Azurite: the block path with its
// threshold and block size lowered, uploads cut by the client at a chosen byte, downloads cut by the
// stack's fault routes at a chosen byte, and what the next run sends or receives.

#include "services/cloud_transfer_exception.h"
#include "services/vellumix_file_store.h"
#include "support/async.h"
#include "support/devstack.h"
#include "support/devstack_test.h"
#include "support/folder_snapshot.h"
#include "support/sync_installation.h"
#include "support/test_files.h"
#include "transfer/resumable_download.h"
#include "utils/sha1.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

class TransferResumeIntegrationTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        if (IsSkipped())
            return;
        m_stack->exportIdentityEnvironment();
        m_email = Devstack::uniqueEmail(QStringLiteral("blocks"));
        m_app = install();
        await(m_app->auth.initialize());
        ASSERT_TRUE(await(m_app->auth.registerWithEmailPassword(QStringLiteral("Ada"), m_email, QStringLiteral("geheim123"))))
            << m_app->auth.errorMessageText().toStdString();
        settleSignInExchanges();
    }

    // Blocks of 256 KiB, four at once, from 1 MiB on: the block path without large files.
    std::unique_ptr<SyncInstallation> install()
    {
        auto app = std::make_unique<SyncInstallation>(folder("data"), m_stack->serviceBaseUrl());
        TransferSettings settings;
        settings.blockThreshold = 1 * MiB;
        settings.blockSize = 256 * KiB;
        settings.blocksInFlight = 4;
        app->cloud.setTransferSettings(settings);
        return app;
    }

    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    VellumixSyncResult sync(const QString &localPath)
    {
        return await(m_app->store.synchronizeDirectories({{localPath, QString()}}));
    }

    QCoro::Task<VellumixCloudUploadResult> upload(const QString &path, const QString &cloudPath,
                                                  std::optional<QString> id = std::nullopt,
                                                  CloudTransferProgress onProgress = {},
                                                  CloudTransferCancellation cancellation = {})
    {
        return m_app->cloud.uploadFile(std::move(id), path, QFileInfo(path).fileName(),
                                       QStringLiteral("application/octet-stream"), cloudPath, std::move(onProgress),
                                       std::move(cancellation));
    }

    QByteArray downloaded(const QString &fileId)
    {
        const QString target = m_dir.filePath(QStringLiteral("check/") + fileId);
        await(m_app->cloud.downloadFile(fileId, target));
        return readFile(target);
    }

    static QStringList hiddenFiles(const QString &path)
    {
        return QDir(path).entryList({QStringLiteral(".vellumix-*")}, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir m_dir;
    QString m_email;
    std::unique_ptr<SyncInstallation> m_app;
};

TEST_F(TransferResumeIntegrationTest, BlocksMakeTheSameBlobAsOnePut)
{
    const QByteArray bytes = randomBytes(3 * MiB + 12345, 7);
    const QString docs = folder("docs");
    writeFile(docs + "/video.mp4", bytes);
    writeFile(docs + "/small.txt", "unter der Schwelle");
    EXPECT_EQ(sync(docs), (VellumixSyncResult{2, 2, 0, 0}));

    const QList<RemoteCloudFile> listed = await(m_app->cloud.listCloudFiles());
    ASSERT_EQ(listed.size(), 2);
    const RemoteCloudFile &video = listed[0].relativePath == u"video.mp4" ? listed[0] : listed[1];
    EXPECT_EQ(video.sizeBytes, bytes.size()) << "upload-complete saw the whole blob";
    EXPECT_EQ(downloaded(video.id), bytes);

    // Sent again as one PUT over the same cloud file: the same blob as before.
    TransferSettings single = m_app->cloud.transferSettings();
    single.blockThreshold = 64 * MiB;
    m_app->cloud.setTransferSettings(single);
    const VellumixCloudUploadResult again = await(upload(docs + "/video.mp4", "video.mp4", video.id));
    EXPECT_EQ(again.fileId, video.id);
    EXPECT_EQ(downloaded(video.id), bytes);

    // Back to the other device: deleted locally, it comes back from the cloud whole.
    QFile::remove(docs + "/video.mp4");
    EXPECT_EQ(sync(docs).downloaded, 1);
    EXPECT_EQ(readFile(docs + "/video.mp4"), bytes);
    EXPECT_TRUE(hiddenFiles(docs).isEmpty());
}

TEST_F(TransferResumeIntegrationTest, AFileAboveASinglePutsLimitGoesInBlocks)
{
    // Sparse: 6 GiB on record, nothing on the disk. The first blocks go up, then the upload is stopped.
    m_stack->json("POST", m_stack->adminUrl() + "/quota",
                  boost::json::object{{"email", m_email.toStdString()}, {"storageBytes", 20LL * 1024 * MiB}});
    const QString path = m_dir.filePath("huge.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(6LL * 1024 * MiB));
    }
    TransferSettings settings = m_app->cloud.transferSettings();
    settings.blockThreshold = 64 * MiB;
    settings.blockSize = 4 * MiB;
    m_app->cloud.setTransferSettings(settings);
    const auto stop = std::make_shared<HttpCancellation>();
    qint64 total = 0;
    const qint64 sentBefore = m_app->cloud.sentBytes();
    // Past what the four blocks in flight hold: by then at least two blocks are stored.
    const auto progress = [&](qint64 done, qint64 all) {
        total = all;
        if (done >= 24 * MiB)
            stop->cancel();
    };
    EXPECT_THROW(await(upload(path, "huge.bin", std::nullopt, progress, stop)), HttpCancelledException);
    EXPECT_EQ(total, 6LL * 1024 * MiB) << "the whole size, not capped";
    const qint64 sent = m_app->cloud.sentBytes() - sentBefore;
    EXPECT_GE(sent, 8 * MiB);
    EXPECT_LE(sent, 64 * MiB) << "stopped after the first blocks, not sent whole";
    const QByteArray record = readFile(folder("data") + "/transfer_resume.json");
    EXPECT_TRUE(record.contains("huge.bin")) << record.constData();
}

TEST_F(TransferResumeIntegrationTest, ACutUploadSendsOnlyTheRest)
{
    const qint64 size = 4 * MiB + 4321;
    const QByteArray bytes = randomBytes(size, 11);
    const QString path = m_dir.filePath("film.bin");
    writeFile(path, bytes);

    // Cut by the client at about 70 %.
    const auto stop = std::make_shared<HttpCancellation>();
    const auto cutAt70 = [&](qint64 done, qint64) {
        if (done >= size * 7 / 10)
            stop->cancel();
    };
    EXPECT_THROW(await(upload(path, "film.bin", std::nullopt, cutAt70, stop)), HttpCancelledException);

    // The next run, in a new process: the rest, plus the blocks that were on their way at the cut.
    m_app = install();
    qint64 sentBefore = m_app->cloud.sentBytes();
    const VellumixCloudUploadResult result = await(upload(path, "film.bin"));
    const qint64 resent = m_app->cloud.sentBytes() - sentBefore;
    const qint64 inFlight = m_app->cloud.transferSettings().blocksInFlight * m_app->cloud.transferSettings().blockSize;
    std::cout << "upload cut at 70 % of " << size << " bytes: the next run sent " << resent << " bytes\n";
    EXPECT_GT(resent, 0);
    EXPECT_LE(resent, size * 3 / 10 + inFlight);
    EXPECT_EQ(downloaded(result.fileId), bytes);
    EXPECT_FALSE(QFile::exists(folder("data") + "/transfer_resume.json")) << "done: no record left";

    // Cut again, and the blob store drops the uncommitted blocks meanwhile (here: the record names blocks it
    // never had): the list is refused and the upload starts again cleanly.
    writeFile(path, randomBytes(size, 12));
    const auto stopAgain = std::make_shared<HttpCancellation>();
    const auto cutAgain = [&](qint64 done, qint64) {
        if (done >= size / 2)
            stopAgain->cancel();
    };
    EXPECT_THROW(await(upload(path, "film.bin", result.fileId, cutAgain, stopAgain)), HttpCancelledException);
    const QString recordPath = folder("data") + "/transfer_resume.json";
    QByteArray record = readFile(recordPath);
    const qsizetype nonce = record.indexOf("\"nonce\":\"");
    ASSERT_GE(nonce, 0) << record.constData();
    record.replace(nonce + 9, 8, "deadbeef");
    writeFile(recordPath, record);
    m_app = install();
    sentBefore = m_app->cloud.sentBytes();
    const VellumixCloudUploadResult fresh = await(upload(path, "film.bin", result.fileId));
    EXPECT_GE(m_app->cloud.sentBytes() - sentBefore, size) << "every block once more";
    EXPECT_EQ(downloaded(fresh.fileId), readFile(path));
}

TEST_F(TransferResumeIntegrationTest, ACutDownloadAsksOnlyForTheRest)
{
    const qint64 size = 4 * MiB + 999;
    const QByteArray bytes = randomBytes(size, 21);
    const QString source = m_dir.filePath("source.bin");
    writeFile(source, bytes);
    await(upload(source, "film.bin"));

    const QString docs = folder("docs");
    const qint64 cutAt = size * 7 / 10;
    m_stack->addFault(boost::json::object{{"endpoint", "blob:download"}, {"truncateAfterBytes", cutAt}, {"times", 1}});
    EXPECT_THROW(sync(docs), HttpTransportException);
    const QStringList kept = hiddenFiles(docs);
    ASSERT_EQ(kept.size(), 1) << "the partial file stays for the next run";
    EXPECT_EQ(QFileInfo(docs + "/" + kept.first()).size(), cutAt);

    const qint64 receivedBefore = m_app->cloud.receivedBytes();
    EXPECT_EQ(sync(docs).downloaded, 1);
    const qint64 received = m_app->cloud.receivedBytes() - receivedBefore;
    std::cout << "download cut at " << cutAt << " of " << size << " bytes: the next run received " << received
              << " bytes\n";
    const qint64 blockSize = m_app->cloud.transferSettings().blockSize;
    EXPECT_EQ(received, size - cutAt / blockSize * blockSize) << "from the last whole block that arrived";
    EXPECT_EQ(readFile(docs + "/film.bin"), bytes);
    EXPECT_TRUE(hiddenFiles(docs).isEmpty());
    EXPECT_EQ(m_app->store.localHashState().value("film.bin"), std::optional(Sha1::hexOf(bytes))) << "the hash of the whole file";
}

TEST_F(TransferResumeIntegrationTest, ACloudCopyThatChangedAfterTheCutStartsAgain)
{
    const qint64 size = 2 * MiB;
    const QString source = m_dir.filePath("source.bin");
    writeFile(source, randomBytes(size, 31));
    const VellumixCloudUploadResult first = await(upload(source, "notes.bin"));

    const QString docs = folder("docs");
    m_stack->addFault(boost::json::object{{"endpoint", "blob:download"}, {"truncateAfterBytes", size / 2}, {"times", 1}});
    EXPECT_THROW(sync(docs), HttpTransportException);
    ASSERT_EQ(hiddenFiles(docs).size(), 1);

    // Another device replaces it, same size, other bytes.
    const QByteArray changed = randomBytes(size, 32);
    writeFile(source, changed);
    await(upload(source, "notes.bin", first.fileId));
    const qint64 receivedBefore = m_app->cloud.receivedBytes();
    EXPECT_EQ(sync(docs).downloaded, 1);
    EXPECT_EQ(m_app->cloud.receivedBytes() - receivedBefore, size) << "from the first byte";
    EXPECT_EQ(readFile(docs + "/notes.bin"), changed);
    EXPECT_TRUE(hiddenFiles(docs).isEmpty());
}

// A partial file changed before the next run: only the blocks that still match what arrived are built on,
// and the file placed is the cloud copy. Its record forged to match as well, the blob's MD5 still tells.
TEST_F(TransferResumeIntegrationTest, ATamperedPartialFileIsNeverBuiltOn)
{
    const qint64 size = 4 * MiB + 999;
    const QByteArray bytes = randomBytes(size, 41);
    const QString source = m_dir.filePath("source.bin");
    writeFile(source, bytes);
    // One Put Blob: the blob store keeps its MD5.
    TransferSettings single = m_app->cloud.transferSettings();
    single.blockThreshold = 64 * MiB;
    m_app->cloud.setTransferSettings(single);
    await(upload(source, "film.bin"));
    const qint64 blockSize = m_app->cloud.transferSettings().blockSize;
    const qint64 cutAt = size * 7 / 10;
    const QString recordPath = folder("data") + "/transfer_resume.json";

    // Each gives the part as changed, and the least the next run must receive again.
    struct Case {
        const char *name;
        std::function<void(QByteArray &)> tamper;
        qint64 leastReceived;
        bool forgeRecord = false;
    };
    const Case cases[] = {
        {"4 KiB changed in the middle",
         [](QByteArray &part) {
             for (qsizetype i = part.size() / 2; i < part.size() / 2 + 4 * KiB; ++i)
                 part[i] = char(~part[i]);
         },
         size - cutAt / 2},
        {"bytes appended", [](QByteArray &part) { part.append(randomBytes(64 * KiB, 42)); }, size - cutAt},
        {"tail zeroed", [](QByteArray &part) { part.replace(part.size() - 64 * KiB, 64 * KiB, QByteArray(64 * KiB, '\0')); },
         size - cutAt + 64 * KiB},
        {"record forged to match", [](QByteArray &part) { part[100] = char(~part[100]); }, size, true},
    };
    const QString docs = folder("docs");
    for (const Case &tampered : cases) {
        SCOPED_TRACE(tampered.name);
        QFile::remove(docs + "/film.bin");
        m_stack->addFault(boost::json::object{{"endpoint", "blob:download"}, {"truncateAfterBytes", cutAt}, {"times", 1}});
        EXPECT_THROW(sync(docs), HttpTransportException);
        const QStringList kept = hiddenFiles(docs);
        ASSERT_EQ(kept.size(), 1);
        const QString partPath = docs + "/" + kept.first();
        QByteArray part = readFile(partPath);
        ASSERT_EQ(part.size(), cutAt);
        tampered.tamper(part);
        writeFile(partPath, part);
        if (tampered.forgeRecord) {
            boost::json::value record = boost::json::parse(readFile(recordPath).toStdString());
            boost::json::array &blocks = record.at("downloads").at(0).at("blocks").as_array();
            for (std::size_t i = 0; i < blocks.size(); ++i)
                blocks[i] = Sha1::hexOf(part.mid(qsizetype(i) * blockSize, blockSize)).toStdString();
            writeFile(recordPath, QByteArray::fromStdString(boost::json::serialize(record)));
        }
        // The next run, in a new process.
        m_app = install();

        const qint64 receivedBefore = m_app->cloud.receivedBytes();
        EXPECT_EQ(sync(docs).downloaded, 1);
        const qint64 received = m_app->cloud.receivedBytes() - receivedBefore;
        std::cout << tampered.name << ": the next run received " << received << " of " << size << " bytes\n";
        EXPECT_EQ(readFile(docs + "/film.bin"), bytes) << "the cloud copy, byte for byte";
        EXPECT_GE(received, tampered.leastReceived);
        if (!tampered.forgeRecord)
            EXPECT_LT(received, size) << "the blocks before the change were kept";
        EXPECT_TRUE(hiddenFiles(docs).isEmpty());
    }
}

// A file written over in place while it goes up, once or on every try, in one Put Blob or in blocks: the
// cloud ends with one whole version of it, the last when it settles in the same run, and a run that leaves
// an earlier one there says so.
TEST_F(TransferResumeIntegrationTest, AFileRewrittenWhileItGoesUpNeverLeavesAMixInTheCloud)
{
    struct Case {
        const char *name;
        bool blocks;
        bool settles;
    };
    const Case cases[] = {
        {"one Put Blob", false, true},
        {"blocks", true, true},
        {"one Put Blob, never settling", false, false},
        {"blocks, never settling", true, false},
    };
    const qint64 size = 48 * MiB;
    const QString docs = folder("docs");
    quint32 seed = 50;
    for (const Case &rewritten : cases) {
        SCOPED_TRACE(rewritten.name);
        TransferSettings settings = m_app->cloud.transferSettings();
        settings.blockThreshold = rewritten.blocks ? 1 * MiB : 64 * MiB;
        settings.blockSize = 1 * MiB;
        m_app->cloud.setTransferSettings(settings);
        const QString name = QString::fromLatin1(rewritten.name).replace(u' ', u'-').remove(u',') + ".bin";
        const QString path = docs + "/" + name;
        QList<QByteArray> versions{randomBytes(size, ++seed)};
        writeFile(path, versions.last());
        // (With the file an earlier case left changed, which goes up again now.)
        ASSERT_GE(sync(docs).uploaded, 1);

        // Edited; while the run sends it, it is written over in place, without being made anew.
        versions.append(randomBytes(size, ++seed));
        writeFile(path, versions.last());
        bool busy = false;
        // Written over once per try: a try starts again below where the last one was written over.
        qint64 rewrittenAt = -1;
        QObject context;
        const SyncProgress &progress = m_app->store.progress();
        QObject::connect(&progress, &SyncProgress::changed, &context, [&] {
            if (busy || progress.phase() != SyncProgress::Phase::Uploading || progress.currentBytesDone() <= 0)
                return;
            if (rewritten.settles && versions.size() > 2)
                return;
            if (rewrittenAt >= 0 && progress.currentBytesDone() >= rewrittenAt)
                return;
            rewrittenAt = progress.currentBytesDone();
            busy = true;
            versions.append(randomBytes(size, ++seed));
            QFile file(path);
            if (file.open(QIODevice::ReadWrite))
                file.write(versions.last());
            busy = false;
        });
        const VellumixSyncResult result = sync(docs);
        QObject::disconnect(&progress, nullptr, &context, nullptr);
        ASSERT_GT(versions.size(), 2) << "the file was not written over while it went up";

        const QList<RemoteCloudFile> listed = await(m_app->cloud.listCloudFiles());
        const auto it = std::find_if(listed.cbegin(), listed.cend(),
                                     [&name](const RemoteCloudFile &file) { return file.relativePath == name; });
        ASSERT_NE(it, listed.cend());
        const QByteArray cloud = downloaded(it->id);
        const qsizetype version = versions.indexOf(cloud);
        EXPECT_GE(version, 0) << "the cloud copy is a mix of versions";
        if (rewritten.settles) {
            EXPECT_EQ(version, versions.size() - 1) << "the last version, in the same run";
            EXPECT_EQ(result.uploaded, 1);
        } else if (version != versions.size() - 1) {
            ASSERT_TRUE(m_app->store.lastRunNotice());
            EXPECT_TRUE(m_app->store.lastRunNotice()->contains(u"mehrmals geändert")) << m_app->store.lastRunNotice()->toStdString();
        }
    }
}

} // namespace
