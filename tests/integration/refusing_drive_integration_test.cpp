// Sync folders on drives that are not the system's own kind: names a FAT, exFAT or SMB drive refuses, a
// file system without RENAME_NOREPLACE and hard links, and one that finds names whatever their case. The
// drives are the FUSE file system of tests/fuse (refusing_fs) over a temporary folder; the client is the
// real vellumix-cli against the dev stack.

#include "platform/download_target.h"
#include "services/cloud_api_file_client.h"
#include "support/async.h"
#include "support/cli_installation.h"
#include "support/devstack.h"
#include "support/devstack_test.h"
#include "support/folder_snapshot.h"
#include "support/refusing_drive.h"
#include "support/sync_installation.h"
#include "support/test_files.h"
#include "utils/file_system_path.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Trait = RefusingDrive::Trait;

class RefusingDriveIntegrationTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        if (IsSkipped())
            return;
        m_stack->exportIdentityEnvironment();
        m_email = Devstack::uniqueEmail(QStringLiteral("drive"));
        m_app = std::make_unique<SyncInstallation>(m_dir.filePath(QStringLiteral("data")), m_stack->serviceBaseUrl());
        await(m_app->auth.initialize());
        ASSERT_TRUE(await(m_app->auth.registerWithEmailPassword(QStringLiteral("Eve"), m_email, QStringLiteral("geheim123"))))
            << m_app->auth.errorMessageText().toStdString();
        settleSignInExchanges();
        m_cli = std::make_unique<CliInstallation>(*m_stack);
        const CliRun login = m_cli->run({QStringLiteral("login"), QStringLiteral("--email"), m_email}, QStringLiteral("geheim123"));
        ASSERT_EQ(login.exitCode, 0) << login;
    }

    // `folder` as the one sync folder of the command-line client.
    void addFolder(const QString &folder)
    {
        const CliRun added = m_cli->run({QStringLiteral("folders"), QStringLiteral("add"), folder});
        ASSERT_EQ(added.exitCode, 0) << added;
    }

    // A cloud file uploaded by another device.
    void plant(const QString &cloudPath, const QByteArray &bytes)
    {
        const QString source = m_dir.filePath(QStringLiteral("source.bin"));
        writeFile(source, bytes);
        await(m_app->cloud.uploadFile(std::nullopt, source, QStringLiteral("x"),
                                      QStringLiteral("application/octet-stream"), cloudPath));
    }

    QMap<QString, qint64> cloudSizes()
    {
        QMap<QString, qint64> sizes;
        for (const RemoteCloudFile &file : await(m_app->cloud.listCloudFiles()))
            sizes.insert(file.relativePath, file.sizeBytes);
        return sizes;
    }

    CliRun sync() { return m_cli->run({QStringLiteral("sync")}); }

    QTemporaryDir m_dir;
    QString m_email;
    std::unique_ptr<SyncInstallation> m_app;
    std::unique_ptr<CliInstallation> m_cli;
};

#define MOUNT_OR_SKIP(drive, ...)                                                                                      \
    RefusingDrive drive(__VA_ARGS__);                                                                                  \
    if (!drive.unavailable().isEmpty())                                                                                \
        GTEST_SKIP() << drive.unavailable().toStdString();

} // namespace

// Names the drive refuses are skipped one by one, with the name; every other cloud file arrives, and the run
// is done with notes, this run and the next.
TEST_F(RefusingDriveIntegrationTest, NamesTheDriveRefusesAreSkippedAndTheRestArrives)
{
    MOUNT_OR_SKIP(drive, {Trait::RefusesNames});
    const QString docs = drive.path() + QStringLiteral("/Dokumente");
    QDir().mkpath(docs);
    addFolder(docs);
    plant("a?b.txt", "question");
    plant("x<y>.txt", "angles");
    plant("name.", "point");
    plant("Ordner?/c.txt", "in a refused folder");
    plant("good.txt", "fine");
    plant("sub/ok.txt", "fine too");
    const QStringList named = {
        QStringLiteral("Der Name „a?b.txt“ ist auf diesem Laufwerk nicht erlaubt; die Cloud-Datei „a?b.txt“ wurde übersprungen."),
        QStringLiteral("Der Name „x<y>.txt“ ist auf diesem Laufwerk nicht erlaubt; die Cloud-Datei „x<y>.txt“ wurde übersprungen."),
        QStringLiteral("Der Name „name.“ ist auf diesem Laufwerk nicht erlaubt; die Cloud-Datei „name.“ wurde übersprungen."),
        QStringLiteral("Der Name „Ordner?“ ist auf diesem Laufwerk nicht erlaubt; die Cloud-Datei „Ordner?/c.txt“ wurde "
                       "übersprungen."),
    };

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        m_stack->clearRequests();
        const CliRun synced = sync();
        EXPECT_EQ(synced.exitCode, 3) << "done with notes: " << synced;
        EXPECT_TRUE(synced.out.contains(QStringLiteral("%1 heruntergeladen, 6 in der Cloud.").arg(run == 0 ? 2 : 0)))
            << synced;
        EXPECT_EQ(m_stack->requests(QStringLiteral("/api/cloud/download-url")).size(), run == 0 ? 2u : 0u)
            << "a refused name is found before its bytes are fetched";
        for (const QString &sentence : named)
            EXPECT_TRUE(synced.err.contains(sentence)) << sentence.toStdString() << "\n" << synced;
        EXPECT_FALSE(synced.err.contains(QStringLiteral("gelesen"))) << synced;
        const QMap<QString, QByteArray> expected{{QStringLiteral("good.txt"), "fine"},
                                                 {QStringLiteral("sub/ok.txt"), "fine too"}};
        EXPECT_EQ(folderSnapshot(docs), expected) << "no partial file or placeholder is left";
    }
    const CliRun activity = m_cli->run({QStringLiteral("activity")});
    EXPECT_EQ(activity.exitCode, 0) << activity;
    EXPECT_TRUE(activity.out.contains(QStringLiteral("Übersprungen: ") + named.front())) << activity;
    EXPECT_FALSE(activity.out.contains(QRegularExpression(QStringLiteral("Übersprungen: *\n")))) << activity;
}

// Where a rename cannot refuse to replace and no hard link can be made, downloads still take their names,
// and a file the user made at a name in the meantime is never replaced.
TEST_F(RefusingDriveIntegrationTest, DownloadsArePlacedWithoutNoReplaceRenamesAndLinksAndNeverOverAUsersFile)
{
    MOUNT_OR_SKIP(drive, {Trait::NoReplaceOps});
    const QString docs = drive.path() + QStringLiteral("/Dokumente");
    QDir().mkpath(docs);
    addFolder(docs);
    plant("a.txt", "cloud a");
    plant("Ordner/b.txt", "cloud b");

    const CliRun synced = sync();
    EXPECT_EQ(synced.exitCode, 0) << synced;
    const QMap<QString, QByteArray> expected{{QStringLiteral("a.txt"), "cloud a"}, {QStringLiteral("Ordner/b.txt"), "cloud b"}};
    EXPECT_EQ(folderSnapshot(docs), expected);

    // The placing step itself, on this drive, with a file of the user's at the name since the download began.
    const auto place = [&docs](const QString &name, const QByteArray &userBytes) {
        const QString temporary = docs + QStringLiteral("/.vellumix-0123456789abcdef.part");
        writeFile(temporary, "downloaded");
        if (!userBytes.isNull())
            writeFile(docs + u'/' + name, userBytes);
        return DownloadTarget::commit(toFileSystemPath(temporary), toFileSystemPath(docs + u'/' + name), false);
    };
    EXPECT_EQ(place(QStringLiteral("mine.txt"), "the user's"), DownloadTarget::Commit::TargetAppeared);
    EXPECT_EQ(place(QStringLiteral("free.txt"), QByteArray()), DownloadTarget::Commit::Done);
    const QMap<QString, QByteArray> after{{QStringLiteral("a.txt"), "cloud a"},
                                          {QStringLiteral("Ordner/b.txt"), "cloud b"},
                                          {QStringLiteral("mine.txt"), "the user's"},
                                          {QStringLiteral("free.txt"), "downloaded"}};
    EXPECT_EQ(folderSnapshot(docs), after) << "the user's file stays and no temporary file is left";
}

// Two cloud names that differ in case alone: on a drive that folds case the first listed is placed, the
// other is named and skipped, before anything is written; nothing is overwritten, both cloud copies stay.
TEST_F(RefusingDriveIntegrationTest, CaseTwinsOnADriveThatFoldsCaseAreSkippedBeforeAnythingIsWritten)
{
    MOUNT_OR_SKIP(drive, {Trait::FoldsCase});
    const QString docs = drive.path() + QStringLiteral("/Dokumente");
    QDir().mkpath(docs);
    EXPECT_TRUE(DownloadTarget::foldsCase(toFileSystemPath(docs))) << "told by a probe file in the empty folder";
    EXPECT_TRUE(folderSnapshot(docs).isEmpty()) << "the probe is gone";
    EXPECT_FALSE(DownloadTarget::foldsCase(toFileSystemPath(m_dir.path())));
    addFolder(docs);
    plant("Bericht.txt", "Bericht, groß");
    plant("bericht.txt", "bericht, klein");
    writeFile(docs + QStringLiteral("/Notiz.txt"), "local note");
    plant("notiz.txt", "cloud note");

    QString placed;
    QString twin;
    for (const RemoteCloudFile &file : await(m_app->cloud.listCloudFiles())) {
        if (file.relativePath.compare(QStringLiteral("bericht.txt"), Qt::CaseInsensitive) != 0)
            continue;
        (placed.isEmpty() ? placed : twin) = file.relativePath;
    }
    const QByteArray placedBytes = placed == QStringLiteral("Bericht.txt") ? "Bericht, groß" : "bericht, klein";
    const QString sentence = QStringLiteral("„%1“ unterscheidet sich nur in Groß-/Kleinschreibung von „%2“");
    const QMap<QString, QByteArray> expected{{placed, placedBytes}, {QStringLiteral("Notiz.txt"), "local note"}};

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        m_stack->clearRequests();
        const CliRun synced = sync();
        EXPECT_EQ(synced.exitCode, 3) << "done with notes: " << synced;
        EXPECT_TRUE(synced.err.contains(sentence.arg(twin, placed))) << synced;
        EXPECT_TRUE(synced.err.contains(sentence.arg(QStringLiteral("notiz.txt"), QStringLiteral("Notiz.txt")))) << synced;
        EXPECT_EQ(folderSnapshot(docs), expected);
        EXPECT_EQ(m_stack->requests(QStringLiteral("/api/cloud/upload-url")).size(), run == 0 ? 1u : 0u)
            << "only the local note goes up, once";
    }
    const QMap<QString, qint64> cloud = cloudSizes();
    EXPECT_EQ(cloud.value(QStringLiteral("Bericht.txt")), QByteArray("Bericht, groß").size());
    EXPECT_EQ(cloud.value(QStringLiteral("bericht.txt")), QByteArray("bericht, klein").size());
    EXPECT_EQ(cloud.value(QStringLiteral("notiz.txt")), 10);
    EXPECT_EQ(cloud.value(QStringLiteral("Notiz.txt")), 10);
    const CliRun activity = m_cli->run({QStringLiteral("activity")});
    EXPECT_TRUE(activity.out.contains(QStringLiteral("Übersprungen: ") + sentence.arg(twin, placed))) << activity;
}

// A local name that the service would store under another name (a trailing space or point) is skipped with
// its reason instead of landing on another file's cloud copy.
TEST_F(RefusingDriveIntegrationTest, LocalNamesTheServiceWouldChangeAreSkipped)
{
    const QString docs = m_dir.filePath(QStringLiteral("Dokumente"));
    QDir().mkpath(docs);
    addFolder(docs);
    writeFile(docs + QStringLiteral("/Plan"), "the real plan");
    writeFile(docs + QStringLiteral("/Plan "), "a space at the end");
    writeFile(docs + QStringLiteral("/Plan."), "a point at the end");

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const CliRun synced = sync();
        EXPECT_EQ(synced.exitCode, 3) << synced;
        for (const QString &name : {QStringLiteral("Plan "), QStringLiteral("Plan.")})
            EXPECT_TRUE(synced.err.contains(QStringLiteral("Die lokale Datei „%1/%2“ wurde übersprungen, weil die Vellumix "
                                                           "Cloud ihren Namen ändern würde")
                                                .arg(docs, name)))
                << synced;
    }
    EXPECT_EQ(cloudSizes(), (QMap<QString, qint64>{{QStringLiteral("Plan"), 13}}));
}

// A changed file that cannot be read right now (another program holds it, or its rights say no) is skipped
// with its reason while the rest of the run goes on; nothing of its records changes, so the next run, once
// it can be read, decides it as if the run before had not met it.
TEST_F(RefusingDriveIntegrationTest, AFileThatCannotBeReadIsSkippedAndSentByTheNextRun)
{
    const QString docs = m_cli->path(QStringLiteral("Dokumente"));
    QDir().mkpath(docs);
    writeFile(docs + QStringLiteral("/a.txt"), "first");
    writeFile(docs + QStringLiteral("/b.txt"), "bee");
    if (!m_cli->runUnprivileged())
        GTEST_SKIP() << "cannot run vellumix-cli as an unprivileged user here";
    addFolder(docs);
    const CliRun first = sync();
    ASSERT_EQ(first.exitCode, 0) << first;

    const QString a = docs + QStringLiteral("/a.txt");
    writeFile(a, "second version");
    writeFile(docs + QStringLiteral("/c.txt"), "new");
    ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("65534:65534"), a, docs + QStringLiteral("/c.txt")}), 0);
    ASSERT_TRUE(QFile::setPermissions(a, {}));

    const CliRun skipping = sync();
    EXPECT_EQ(skipping.exitCode, 3) << skipping;
    EXPECT_TRUE(skipping.err.contains(QStringLiteral("Die lokale Datei „%1“ wurde übersprungen, weil sie gerade nicht gelesen "
                                                     "werden kann; sie wird beim nächsten Lauf erneut versucht.")
                                          .arg(a)))
        << skipping;
    EXPECT_TRUE(skipping.out.contains(QStringLiteral("1 hochgeladen"))) << "the new file went up\n" << skipping;

    ASSERT_TRUE(QFile::setPermissions(a, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const CliRun after = sync();
    EXPECT_EQ(after.exitCode, 0) << after;
    EXPECT_TRUE(after.out.contains(QStringLiteral("1 hochgeladen"))) << after;
    EXPECT_EQ(cloudSizes().value(QStringLiteral("a.txt")), QByteArray("second version").size());
}
