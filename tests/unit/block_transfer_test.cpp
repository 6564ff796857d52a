/*
 * Checks how a large upload is cut into blocks, sent and resumed, and how a download's blocks are
 * hashed and kept on record. The first tests call the block arithmetic, the hashing sink and the
 * record store directly. The upload tests then drive the whole service against a scripted HTTP
 * client: a test queues the answers in the order the requests will leave, starts the upload and
 * reads the recorded requests back. What a cut upload leaves behind stays with the fixture, so a
 * second upload in the same test can go on from it.
 */
#include "platform/data_protection.h"
#include "platform/preferences_store.h"
#include "services/cloud_transfer_exception.h"
#include "services/upload_source_changed_exception.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_cloud_exception.h"
#include "support/async.h"
#include "support/fake_identity_provider.h"
#include "support/scripted_http_client.h"
#include "transfer/block_list.h"
#include "transfer/transfer_records.h"
#include "utils/hashing_sink.h"
#include "utils/sha1.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

constexpr qint64 MiB = qint64(1) << 20;

TEST(BlockListTest, BlocksCoverTheFileWithinTheBlobStoresLimits)
{
    struct Case {
        const char *name;
        qint64 fileSize;
        qint64 preferred;
        qint64 blockSize;
        qsizetype blocks;
        qint64 lastLength;
    };
    // In the last row 500 GiB is 512,000 MiB, which at 8 MiB would take 64,000 blocks. Spread over
    // 50,000 it needs 10.24 MiB each, so the next whole MiB, 11, is expected: 46,545 full blocks
    // and a last one of 5 MiB. The row before sits exactly on the limit and keeps its 4 MiB.
    const Case cases[] = {
        {"empty", 0, 8 * MiB, 8 * MiB, 0, 0},
        {"one byte", 1, 8 * MiB, 8 * MiB, 1, 1},
        {"exactly two blocks", 16 * MiB, 8 * MiB, 8 * MiB, 2, 8 * MiB},
        {"one byte into a third", 16 * MiB + 1, 8 * MiB, 8 * MiB, 3, 1},
        {"above a single put's limit", 6 * 1024 * MiB, 8 * MiB, 8 * MiB, 768, 8 * MiB},
        {"most blocks at the preferred size", 50'000 * 4 * MiB, 4 * MiB, 4 * MiB, 50'000, 4 * MiB},
        {"more than most blocks: larger blocks", 500 * 1024 * MiB, 8 * MiB, 11 * MiB, 46'546, 500 * 1024 * MiB - 46'545 * 11 * MiB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 size = BlockList::blockSizeFor(c.fileSize, c.preferred);
        EXPECT_EQ(size, c.blockSize);
        const QList<BlockList::Block> blocks = BlockList::of(c.fileSize, size, "0badcafe");
        ASSERT_EQ(blocks.size(), c.blocks);
        EXPECT_LE(blocks.size(), BlockList::mostBlocks);
        if (blocks.isEmpty())
            continue;
        EXPECT_EQ(blocks.last().length, c.lastLength);
        EXPECT_EQ(blocks.last().offset + blocks.last().length, c.fileSize);
        for (qsizetype i = 1; i < qMin<qsizetype>(blocks.size(), 3); ++i)
            EXPECT_EQ(blocks[i].offset, blocks[i - 1].offset + blocks[i - 1].length);
    }
}

// An id is the base64 of nonce, dash and six-digit index: 8 + 1 + 6 = 15 bytes, a multiple of
// three, which gives 20 characters and no '='. The blob store wants ids of one length within a
// blob, hence the zero padding.
TEST(BlockListTest, IdsHaveOneLengthAndNameTheirUpload)
{
    // One-byte blocks reach a six-digit index cheaply. Blocks 9, 10 and 99,999 stand where an
    // unpadded number would change its length.
    const QList<BlockList::Block> blocks = BlockList::of(150'000, 1, "0badcafe");
    QSet<QByteArray> seen;
    for (const BlockList::Block &block : {blocks.first(), blocks[9], blocks[10], blocks[99'999], blocks.last()}) {
        EXPECT_EQ(block.id.size(), 20) << block.id.constData();
        EXPECT_FALSE(block.id.contains('=')) << "no padding";
        EXPECT_EQ(QByteArray::fromBase64(block.id), "0badcafe-" + QByteArray::number(block.index).rightJustified(6, '0'));
        seen.insert(block.id);
    }
    EXPECT_EQ(seen.size(), 5);
    EXPECT_NE(BlockList::blockId("0badcafe", 3), BlockList::blockId("0badcaff", 3)) << "another upload's block is never this one's";
    EXPECT_EQ(BlockList::newNonce().size(), 8);

    const QList<BlockList::Block> two = BlockList::of(3, 2, "0badcafe");
    EXPECT_EQ(BlockList::commitBody(two), "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><Latest>" + two[0].id
                                              + "</Latest><Latest>" + two[1].id + "</Latest></BlockList>");
}

// Whatever pieces the network hands over, each whole block's digest is that of its bytes, given once it is
// in the file, and a block the writes end inside of gets none.
TEST(HashingSinkTest, BlockDigestsFollowTheBlocksNotTheWrites)
{
    QByteArray bytes(10 * 1000 + 7, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    const qint64 blockSize = 1000;
    // The 999-byte writes drift across the block ends, while a large one completes several blocks
    // at once: from offset 2000, 4096 bytes end at 6096 and finish blocks 2 to 5 in a single call.
    for (const qsizetype piece : {qsizetype(1), qsizetype(999), qsizetype(1000), qsizetype(4096)}) {
        SCOPED_TRACE(piece);
        QTemporaryDir dir;
        QFile file(dir.filePath("part"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        HashingSink sink(file);
        // Going on after two blocks kept from before.
        sink.hashExisting(bytes.first(2 * blockSize));
        // The kept bytes go to the file directly, because hashExisting has already counted them;
        // passing them through the sink as well would hash them twice.
        ASSERT_EQ(file.write(bytes.first(2 * blockSize)), 2 * blockSize);
        QStringList digests{QString(), QString()};
        sink.digestBlocks(blockSize, 2, [&](int index, const QString &digest) {
            EXPECT_EQ(index, digests.size());
            // A new QFileInfo asks the file system, so bytes still in the QFile's buffer would not
            // count. For block 2 at least 3000 bytes have to be there.
            EXPECT_GE(QFileInfo(file.fileName()).size(), (index + 1) * blockSize) << "in the file before on record";
            digests.append(digest);
        });
        for (qsizetype at = 2 * blockSize; at < bytes.size(); at += piece)
            ASSERT_GT(sink.write(bytes.mid(at, piece)), 0);
        // Two placeholders and blocks 2 to 9. The 7 bytes after offset 10,000 fill no block,
        // though they do count in the whole-file digests below.
        ASSERT_EQ(digests.size(), 10);
        for (int index = 2; index < 10; ++index)
            EXPECT_EQ(digests[index], Sha1::hexOf(bytes.mid(index * blockSize, blockSize)));
        EXPECT_EQ(sink.hexDigest(), Sha1::hexOf(bytes));
        EXPECT_EQ(sink.md5(), QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
    }
}

TEST(TransferRecordsTest, RecordsSurviveARestartAndStaleOnesGoWithTheirFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("transfer_resume.json");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Makes a real partial file, since pruning looks at the file as well as its record, and
    // returns the full path, which is the record's key.
    const auto touch = [&](const QString &name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("part");
        return file.fileName();
    };
    const QString fresh = touch(".vellumix-fresh.part");
    const QString old = touch(".vellumix-old.part");
    const QString busy = touch(".vellumix-busy.part");
    {
        TransferRecords records(path);
        records.putUpload({"/d/a.bin", "k1", "f1", 1024, "0badcafe", {}, now});
        // Blocks may finish out of order, so they are kept as a set: 3 then 0 reads back as {0,
        // 3}.
        records.markSent("/d/a.bin", 3);
        records.markSent("/d/a.bin", 0);
        records.putUpload({"/d/old.bin", "k1", "f2", 1024, "0badcafe", {1}, now - TransferRecords::uploadLifetimeMs - 1});
        records.putDownload({fresh, "c1", 10, "2026-01-01T00:00:00.000Z", now, 4, {}});
        // The digests form a list without gaps: 0 and 1 are appended, 3 is refused while the list
        // has two entries, and the second digest for 1 replaces the first.
        records.putDownloadBlock(fresh, 0, "d0");
        records.putDownloadBlock(fresh, 1, "d1");
        records.putDownloadBlock(fresh, 3, "d3"); // no digest for block 2: not taken
        records.putDownloadBlock(fresh, 1, "e1"); // block 1 written anew
        records.flush();
        // Put after the flush and still expected on record when the second object reads the path;
        // the check of the busy record depends on that.
        records.putDownload({old, "c2", 10, "", now - TransferRecords::downloadLifetimeMs - 1});
        records.putDownload({busy, "c3", 10, "", now - TransferRecords::downloadLifetimeMs - 1});
        records.putDownload({dir.filePath(".vellumix-gone.part"), "c4", 10, "", now});
    }
    TransferRecords records(path);
    const std::optional<TransferRecords::Upload> upload = records.upload("/d/a.bin");
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->sent, (QSet<int>{0, 3}));
    EXPECT_EQ(upload->nonce, "0badcafe");
    EXPECT_EQ(upload->changeKey, "k1");
    ASSERT_TRUE(records.download(fresh));
    EXPECT_EQ(records.download(fresh)->updatedAt, "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(records.download(fresh)->blockSize, 4);
    EXPECT_EQ(records.download(fresh)->blockDigests, (QStringList{"d0", "e1"}));

    records.pruneUploads(now);
    records.pruneDownloads(now, {busy});
    EXPECT_TRUE(records.upload("/d/a.bin"));
    EXPECT_FALSE(records.upload("/d/old.bin")) << "the blob store has dropped its blocks by now";
    EXPECT_TRUE(records.download(fresh));
    EXPECT_FALSE(records.download(old));
    EXPECT_FALSE(QFile::exists(old)) << "an old partial file goes with its record";
    EXPECT_TRUE(records.download(busy)) << "a download is writing it";
    EXPECT_FALSE(records.download(dir.filePath(".vellumix-gone.part")));

    // However many cuts: at most the newest few partial files stay.
    for (int i = 0; i < TransferRecords::mostDownloads + 5; ++i)
        records.putDownload({touch(QStringLiteral(".vellumix-%1.part").arg(i)), QString::number(i), 10, "", now + i});
    // With no download named as in use, the busy record now goes by its age. That leaves the fresh
    // one and mostDownloads + 5 new ones, six too many, and the oldest go first.
    records.pruneDownloads(now + 100, {});
    // QDir::Hidden is needed because names with a leading dot are hidden on Unix and would be
    // missing from the listing.
    const QStringList left = QDir(dir.path()).entryList({".vellumix-*.part"}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.size(), TransferRecords::mostDownloads);
    EXPECT_FALSE(left.contains(".vellumix-0.part"));

    records.removeUpload("/d/a.bin");
    for (const QString &name : left)
        records.removeDownload(dir.filePath(name));
    EXPECT_FALSE(QFile::exists(path)) << "nothing to go on from: no file";
}

// Hands the bytes back unchanged in both directions, so these tests need no key.
class PlainProtection final : public DataProtection {
public:
    QCoro::Task<QByteArray> protect(QByteArray plain) override { co_return plain; }
    QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray bytes) override { co_return bytes; }
};

// Fixture with a stored session, a 2500-byte file and a service that talks to the scripted client.
// The session is written straight into the preferences, so no session exchange uses up a scripted
// answer and request 0 of an upload is the one for the upload URL.
class BlockUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        await(m_preferences.writeText(VellumixCloudApiService::sessionTokenKey, QStringLiteral("tok")));
        await(m_preferences.writeText(VellumixCloudApiService::sessionUserIdKey, QStringLiteral("u1")));
        await(m_preferences.writeText(VellumixCloudApiService::sessionProviderKey, QStringLiteral("firebase")));
        // Above the threshold of 2048 the file goes in blocks of 1024, 1024 and 452 bytes. One
        // block in flight keeps the requests in file order, which the queued answers and the fixed
        // request indexes rely on.
        TransferSettings settings;
        settings.blockThreshold = 2048;
        settings.blockSize = 1024;
        settings.blocksInFlight = 1;
        m_api.setTransferSettings(settings);
        m_bytes = QByteArray(2500, 'x');
        // The alphabet does not divide the block size: the blocks begin with a, k and u, so blocks
        // joined in the wrong order would not equal the file.
        for (int i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = char('a' + i % 26);
        m_path = m_dir.filePath("big.bin");
        QFile file(m_path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(m_bytes);
    }

    void prepare()
    {
        m_http.respond("POST", "/api/cloud/upload-url", 200,
                       R"({"ok":true,"uploadUrl":"http://127.0.0.1:1/blob/a?sig=x%2By&sp=cw","fileId":"f1"})");
    }
    // Blocks and the block list go by PUT to the same path, so only the place in the queue tells
    // their answers apart. The list's answer has to be queued after those of its blocks.
    void answerBlocks(int count, int status = 201)
    {
        for (int i = 0; i < count; ++i)
            m_http.respond("PUT", "/blob/a", status, "");
    }
    void complete() { m_http.respond("POST", "/api/cloud/upload-complete", 200, R"({"ok":true})"); }
    VellumixCloudUploadResult upload()
    {
        return await(m_api.uploadFile(QStringLiteral("f1"), m_path, "big.bin", "video/mp4", "D/big.bin"));
    }
    // The block PUTs among the requests from `from` on: block id to body.
    std::map<QByteArray, QByteArray> blocksSent(qsizetype from = 0) const
    {
        // Keyed by id, so a block sent twice under one id counts once. The commit has
        // comp=blocklist and is left out.
        std::map<QByteArray, QByteArray> blocks;
        for (qsizetype i = from; i < m_http.requests().size(); ++i) {
            const HttpRequest &request = m_http.requests()[i];
            const QUrlQuery query(request.url);
            if (query.queryItemValue("comp") == u"block")
                blocks[query.queryItemValue("blockid", QUrl::FullyDecoded).toLatin1()] = request.body;
        }
        return blocks;
    }

    // Members are built in this order: the preferences path needs m_dir, and m_api takes the
    // client, identity, preferences and protection declared before it.
    QTemporaryDir m_dir;
    ScriptedHttpClient m_http;
    FakeIdentityProvider m_identity;
    PreferencesStore m_preferences{m_dir.filePath("preferences.json")};
    PlainProtection m_protection;
    VellumixCloudApiService m_api{m_http, m_identity, m_preferences, QStringLiteral("https://cloud.test"), &m_protection};
    QByteArray m_bytes;
    QString m_path;
};

TEST_F(BlockUploadTest, ALargeFileGoesInBlocksThenTheirList)
{
    prepare();
    answerBlocks(3);
    m_http.respond("PUT", "/blob/a", 201, "");
    complete();
    const VellumixCloudUploadResult result = upload();
    EXPECT_EQ(result.sizeBytes, m_bytes.size());
    EXPECT_EQ(m_http.pending(), 0);

    const std::map<QByteArray, QByteArray> blocks = blocksSent();
    ASSERT_EQ(blocks.size(), 3u);
    QByteArray joined;
    // For indexes 0 to 2 the ids differ only in their last character, w, x and y, so the map's
    // byte order is the block order. This does not extend to longer files: at index 4 that
    // character is 0, which sorts before w.
    for (const auto &[id, body] : blocks) // ids sort in block order
        joined += body;
    EXPECT_EQ(joined, m_bytes);

    const HttpRequest &commit = m_http.requests()[4];
    EXPECT_EQ(commit.url.toEncoded(), "http://127.0.0.1:1/blob/a?sig=x%2By&sp=cw&comp=blocklist")
        << "the issued URL, its operation after it";
    QByteArray expected = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (const auto &[id, body] : blocks)
        expected += "<Latest>" + id + "</Latest>";
    EXPECT_EQ(commit.body, expected + "</BlockList>");
    bool typed = false;
    for (const HttpHeader &header : commit.headers)
        typed |= header.name == "x-ms-blob-content-type" && header.value == "video/mp4";
    EXPECT_TRUE(typed);
    EXPECT_EQ(m_http.requests()[5].body, R"({"fileId":"f1"})");
    EXPECT_FALSE(QFile::exists(m_dir.filePath("transfer_resume.json"))) << "a finished upload leaves no record";
}

TEST_F(BlockUploadTest, ACutUploadGoesOnAndStartsAgainWhenItsBlocksAreGone)
{
    // Cut after the first block.
    prepare();
    answerBlocks(1);
    m_http.failTransport("PUT", "/blob/a");
    EXPECT_THROW(upload(), CloudTransferException);

    // The same file again: only the two blocks missing.
    prepare();
    answerBlocks(2);
    m_http.respond("PUT", "/blob/a", 201, "");
    complete();
    qsizetype from = m_http.requests().size();
    upload();
    EXPECT_EQ(blocksSent(from).size(), 2u);
    EXPECT_EQ(m_http.pending(), 0);

    // Cut again, then the blob store has dropped the uncommitted block: every block once more, under a new
    // nonce, and one list that holds them.
    prepare();
    answerBlocks(1);
    m_http.failTransport("PUT", "/blob/a");
    EXPECT_THROW(upload(), CloudTransferException);
    prepare();
    answerBlocks(2);
    m_http.respond("PUT", "/blob/a", 400, "<Error><Code>InvalidBlockList</Code></Error>");
    // After the refused list the service sends the blocks again within the same call and to the
    // same upload URL; no second upload-url answer is queued.
    answerBlocks(3);
    m_http.respond("PUT", "/blob/a", 201, "");
    complete();
    from = m_http.requests().size();
    upload();
    EXPECT_EQ(m_http.pending(), 0);
    // Skips four requests, the upload URL, the two resumed blocks and the refused list, so that
    // only the second round is counted.
    const std::map<QByteArray, QByteArray> again = blocksSent(from + 4);
    ASSERT_EQ(again.size(), 3u);
    // right(7) takes the dash and the index and leaves out the nonce, which the test cannot know
    // beforehand.
    EXPECT_EQ(QByteArray::fromBase64(again.begin()->first).right(7), "-000000");

    // A file changed since its blocks went up starts from its first block.
    prepare();
    answerBlocks(1);
    m_http.failTransport("PUT", "/blob/a");
    EXPECT_THROW(upload(), CloudTransferException);
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more");
    file.close();
    prepare();
    answerBlocks(3);
    m_http.respond("PUT", "/blob/a", 201, "");
    complete();
    from = m_http.requests().size();
    upload();
    EXPECT_EQ(blocksSent(from).size(), 3u);
    EXPECT_EQ(m_http.pending(), 0);
}

TEST_F(BlockUploadTest, AFileChangedWhileItsBlocksGoUpIsNotCommitted)
{
    prepare();
    answerBlocks(2);
    // Written over in place while the last block is on its way: same size, a new time.
    ScriptedHttpClient::Step last{"PUT", "/blob/a", HttpResponse{201, {}, {}}, {}, {}, {}};
    // onSend runs as the third PUT leaves. Opening with ReadWrite does not truncate, so 11 bytes
    // are overwritten and the size stays 2500. The time is set five seconds ahead so that it
    // differs even where file times are coarse.
    last.onSend = [this](const HttpRequest &) {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write("other bytes");
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        file.close();
    };
    m_http.respond(last);
    EXPECT_THROW(upload(), UploadSourceChangedException);
    EXPECT_EQ(m_http.pending(), 0);
    for (const HttpRequest &request : m_http.requests())
        EXPECT_FALSE(request.url.toString().contains(u"comp=blocklist")) << "no list, so the blob keeps its content";
    EXPECT_FALSE(QFile::exists(m_dir.filePath("transfer_resume.json"))) << "the blocks of the old content are no use";
}

// An answered refusal surfaces as VellumixCloudException with the status in its text, where a cut
// connection in the tests above gives CloudTransferException.
TEST_F(BlockUploadTest, ARefusedBlockFailsTheUploadWithItsStatus)
{
    prepare();
    answerBlocks(1);
    m_http.respond("PUT", "/blob/a", 403, "<Error/>");
    try {
        upload();
        ADD_FAILURE() << "no failure";
    } catch (const VellumixCloudException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Cloud-Upload fehlgeschlagen (403)."));
    }
    EXPECT_EQ(m_http.requests().back().method, "PUT") << "no list and no upload-complete";
}

} // namespace
