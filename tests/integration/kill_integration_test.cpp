// `vellumix-cli sync` killed with SIGKILL at random moments (fixed seeds): after every kill the preferences
// file still parses and no local file is lost or cut short, and the next complete run converges.
// VELLUMIX_KILL_RUNS sets how many kills (a few by default).

#include "support/cli_installation.h"
#include "support/devstack.h"
#include "support/test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>

namespace {

const QString password = QStringLiteral("geheim123");

// One machine with vellumix-cli and its own HOME, whose runs may be killed.
class KilledInstallation final {
public:
    explicit KilledInstallation(const Devstack &stack) : m_cli(stack)
    {
        m_cli.setEnvironment(QStringLiteral("VELLUMIX_PASSWORD"), password);
    }

    QString path(const QString &relative) const { return m_cli.path(relative); }
    CliInstallation &cli() { return m_cli; }

    // Runs the command to its end (killAfterMs absent) or kills it after that many milliseconds. Answers
    // the exit code, or -1 for a killed or crashed process.
    int run(const QStringList &arguments, std::optional<int> killAfterMs = std::nullopt, QString *output = nullptr) const
    {
        if (!killAfterMs) {
            const CliRun finished = m_cli.run(arguments);
            if (output)
                *output = finished.out + finished.err;
            return finished.exitCode;
        }
        const std::unique_ptr<QProcess> process = m_cli.start(arguments);
        if (!process->waitForFinished(*killAfterMs))
            process->kill(); // SIGKILL
        process->waitForFinished(120000);
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }

    // Whether every preferences file below HOME is one JSON object.
    ::testing::AssertionResult preferencesParse() const
    {
        QDirIterator it(path(QString()), {QStringLiteral("preferences.json")}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        int found = 0;
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                return ::testing::AssertionFailure() << "unreadable " << file.fileName().toStdString();
            const QByteArray bytes = file.readAll();
            boost::system::error_code ec;
            const auto value = boost::json::parse(std::string_view(bytes.constData(), size_t(bytes.size())), ec);
            if (ec || !value.is_object())
                return ::testing::AssertionFailure() << "damaged " << file.fileName().toStdString() << ": "
                                                     << bytes.left(200).toStdString();
            ++found;
        }
        if (found == 0)
            return ::testing::AssertionFailure() << "no preferences file";
        return ::testing::AssertionSuccess();
    }

private:
    CliInstallation m_cli;
};

// The files of a folder that a run synchronises (no hidden names), with their bytes.
QMap<QString, QByteArray> syncedFiles(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(file.fileName()), file.readAll());
    }
    return files;
}

QMap<QString, QByteArray> makeFiles(const QString &folder, const QString &stem, std::mt19937 &random)
{
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 24; ++i) {
        const int size = i % 8 == 0 ? 2 * 1024 * 1024 + i : int(random() % 60000) + 1;
        QByteArray bytes(size, char('a' + i % 26));
        bytes[size / 2] = char(random());
        const QString relative = QStringLiteral("%1/%2-%3.bin").arg(i % 3 ? QStringLiteral("sub") : QStringLiteral("top"), stem).arg(i);
        writeFile(QDir(folder).filePath(relative), bytes);
        files.insert(relative, bytes);
    }
    return files;
}

int killRuns()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("VELLUMIX_KILL_RUNS", &ok);
    return ok && wanted > 0 ? wanted : 4;
}

TEST(KillIntegrationTest, SyncKilledAtRandomMomentsLosesNothingAndConverges)
{
    auto stack = Devstack::load();
    if (!stack)
        GTEST_SKIP() << Devstack::missingReason().toStdString();
    stack->reset();
    const QString email = Devstack::uniqueEmail(QStringLiteral("kill"));
    KilledInstallation victim(*stack);
    KilledInstallation other(*stack);
    ASSERT_EQ(victim.run({QStringLiteral("register"), QStringLiteral("--email"), email}), 0);
    ASSERT_EQ(other.run({QStringLiteral("login"), QStringLiteral("--email"), email}), 0);

    std::mt19937 random(20261216);
    const QString folder = victim.path(QStringLiteral("Ablage"));
    QDir().mkpath(folder);
    ASSERT_EQ(victim.run({QStringLiteral("folders"), QStringLiteral("add"), folder}), 0);

    // The other machine puts files into the cloud that the killed one has to download, while it has files
    // of its own to send.
    const QString otherFolder = other.path(QStringLiteral("Ablage"));
    const QMap<QString, QByteArray> remote = makeFiles(otherFolder, QStringLiteral("fern"), random);
    ASSERT_EQ(other.run({QStringLiteral("folders"), QStringLiteral("add"), otherFolder}), 0);
    const QMap<QString, QByteArray> local = makeFiles(folder, QStringLiteral("hier"), random);

    const int kills = killRuns();
    int killed = 0;
    // A faster machine may finish every run before its moment; a few more, earlier moments then make sure
    // at least one run is cut short.
    for (int kill = 0; kill < kills || (killed == 0 && kill < kills + 8); ++kill) {
        // The first run has the most to do and the moments are drawn from the span it takes on a busy
        // machine with several transfers in flight; later runs find less to do and end sooner.
        const int afterMs = 40 + int(random() % (kill < kills ? 460 : 200));
        SCOPED_TRACE(testing::Message() << "kill " << kill << " after " << afterMs << " ms");
        if (victim.run({QStringLiteral("sync")}, afterMs) == -1)
            ++killed;

        EXPECT_TRUE(victim.preferencesParse());
        const QMap<QString, QByteArray> now = syncedFiles(folder);
        for (auto it = local.cbegin(); it != local.cend(); ++it)
            EXPECT_EQ(now.value(it.key()), it.value()) << "local file lost or changed: " << it.key().toStdString();
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (!local.contains(it.key()))
                EXPECT_EQ(it.value(), remote.value(it.key())) << "a download kept cut short: " << it.key().toStdString();
    }

    EXPECT_GT(killed, 0) << "every run ended before its kill";
    std::printf("%d runs killed mid-way\n", killed);

    QString output;
    EXPECT_EQ(victim.run({QStringLiteral("sync")}, std::nullopt, &output), 0) << output.toStdString();
    EXPECT_TRUE(victim.preferencesParse());
    QMap<QString, QByteArray> expected = local;
    expected.insert(remote);
    EXPECT_EQ(syncedFiles(folder), expected);
    EXPECT_EQ(victim.run({QStringLiteral("sync")}, std::nullopt, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("0 hochgeladen, 0 heruntergeladen"))) << output.toStdString();

    // The other machine converges as well: everything the killed one sent arrived complete.
    EXPECT_EQ(other.run({QStringLiteral("sync")}, std::nullopt, &output), 0) << output.toStdString();
    EXPECT_EQ(syncedFiles(otherFolder), expected);
}

// A run killed right after a download, before it saved its index: another device then puts a newer
// version of that file into the cloud, and the next run must not take the old download for a new local
// file and send it back over the newer one.
TEST(KillIntegrationTest, AFileKilledRightAfterItArrivedIsNeverSentBackOverANewerVersion)
{
    auto stack = Devstack::load();
    if (!stack)
        GTEST_SKIP() << Devstack::missingReason().toStdString();
    stack->reset();
    const QString email = Devstack::uniqueEmail(QStringLiteral("killdl"));
    KilledInstallation victim(*stack);
    KilledInstallation other(*stack);
    ASSERT_EQ(victim.run({QStringLiteral("register"), QStringLiteral("--email"), email}), 0);
    ASSERT_EQ(other.run({QStringLiteral("login"), QStringLiteral("--email"), email}), 0);
    const QString folder = victim.path(QStringLiteral("Ablage"));
    QDir().mkpath(folder);
    ASSERT_EQ(victim.run({QStringLiteral("folders"), QStringLiteral("add"), folder}), 0);
    ASSERT_EQ(victim.run({QStringLiteral("transfers"), QStringLiteral("1")}), 0);

    const QString otherFolder = other.path(QStringLiteral("Ablage"));
    writeFile(otherFolder + QStringLiteral("/a.txt"), "Fassung 1");
    writeFile(otherFolder + QStringLiteral("/b.txt"), "noch eine Datei");
    ASSERT_EQ(other.run({QStringLiteral("folders"), QStringLiteral("add"), otherFolder}), 0);

    // Each download waits a while before its bytes come: the run is killed the moment the first one is in
    // place, while the second waits.
    boost::json::object fault;
    fault["endpoint"] = "blob:download";
    fault["delayMs"] = 1500;
    stack->addFault(fault);
    CliInstallation &cli = victim.cli();
    const std::unique_ptr<QProcess> sync = cli.start({QStringLiteral("sync")});
    ASSERT_TRUE(sync->waitForStarted());
    QString arrived;
    QElapsedTimer waited;
    waited.start();
    while (arrived.isEmpty() && waited.elapsed() < 60000 && sync->state() != QProcess::NotRunning) {
        for (const QString name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")})
            if (QFile::exists(folder + u'/' + name))
                arrived = name;
        QThread::msleep(2);
    }
    sync->kill();
    sync->waitForFinished();
    stack->clearFaults();
    ASSERT_FALSE(arrived.isEmpty()) << "no download arrived before the run ended";

    // The other device edits the file that arrived.
    writeFile(otherFolder + u'/' + arrived, "Fassung 2 vom anderen Gerät");
    QString output;
    ASSERT_EQ(other.run({QStringLiteral("sync")}, std::nullopt, &output), 0) << output.toStdString();
    ASSERT_TRUE(output.contains(QStringLiteral("1 hochgeladen"))) << output.toStdString();

    ASSERT_EQ(victim.run({QStringLiteral("sync")}, std::nullopt, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("0 hochgeladen"))) << output.toStdString();

    // A third device sees the newer version in the cloud.
    KilledInstallation third(*stack);
    ASSERT_EQ(third.run({QStringLiteral("login"), QStringLiteral("--email"), email}), 0);
    const QString thirdFolder = third.path(QStringLiteral("Ablage"));
    QDir().mkpath(thirdFolder);
    ASSERT_EQ(third.run({QStringLiteral("folders"), QStringLiteral("add"), thirdFolder}), 0);
    EXPECT_EQ(syncedFiles(thirdFolder).value(arrived), QByteArray("Fassung 2 vom anderen Gerät"));
}

// Runs killed while a large file goes up in blocks and another comes down in a ranged request: each kill
// leaves at most one partial file per cloud file and the blocks sent so far; the next complete run
// converges and leaves neither behind.
TEST(KillIntegrationTest, KillsDuringBlockUploadsAndRangedDownloadsLeaveNothingBehind)
{
    auto stack = Devstack::load();
    if (!stack)
        GTEST_SKIP() << Devstack::missingReason().toStdString();
    stack->reset();
    const QString email = Devstack::uniqueEmail(QStringLiteral("killblocks"));
    KilledInstallation victim(*stack);
    KilledInstallation other(*stack);
    for (KilledInstallation *installation : {&victim, &other}) {
        installation->cli().setEnvironment(QStringLiteral("VELLUMIX_BLOCK_UPLOAD_THRESHOLD"), QStringLiteral("1048576"));
        installation->cli().setEnvironment(QStringLiteral("VELLUMIX_BLOCK_SIZE"), QStringLiteral("262144"));
    }
    ASSERT_EQ(victim.run({QStringLiteral("register"), QStringLiteral("--email"), email}), 0);
    ASSERT_EQ(other.run({QStringLiteral("login"), QStringLiteral("--email"), email}), 0);

    std::mt19937 random(20261218);
    const auto large = [&random](qint64 size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random());
        return bytes;
    };
    // Adding a folder runs a first sync: the folder goes in empty, and both large files come afterwards.
    const QString folder = victim.path(QStringLiteral("Ablage"));
    QDir().mkpath(folder);
    ASSERT_EQ(victim.run({QStringLiteral("folders"), QStringLiteral("add"), folder}), 0);
    const QString otherFolder = other.path(QStringLiteral("Ablage"));
    const QByteArray remote = large(12 * 1024 * 1024 + 17);
    writeFile(otherFolder + QStringLiteral("/fern.mp4"), remote);
    ASSERT_EQ(other.run({QStringLiteral("folders"), QStringLiteral("add"), otherFolder}), 0);
    QString output;
    ASSERT_EQ(other.run({QStringLiteral("sync")}, std::nullopt, &output), 0) << output.toStdString();
    const QByteArray local = large(12 * 1024 * 1024 + 5);
    writeFile(folder + QStringLiteral("/hier.mp4"), local);

    const auto recordsLeft = [&victim] {
        QDirIterator records(victim.path(QString()), {QStringLiteral("transfer_resume.json")},
                             QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return records.hasNext();
    };
    int cutMidway = 0;
    for (int kill = 0; kill < killRuns(); ++kill) {
        // Killed a moment after the first transfer wrote down where it stands: in the middle of it.
        const int afterMs = int(random() % 120);
        SCOPED_TRACE(testing::Message() << "kill " << kill << " " << afterMs << " ms into a transfer");
        const std::unique_ptr<QProcess> sync = victim.cli().start({QStringLiteral("sync")});
        ASSERT_TRUE(sync->waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (!recordsLeft() && waited.elapsed() < 60000 && !sync->waitForFinished(1)) {
        }
        if (!sync->waitForFinished(afterMs)) {
            sync->kill();
            sync->waitForFinished();
            if (recordsLeft())
                ++cutMidway;
        }
        sync->waitForFinished();
        EXPECT_TRUE(victim.preferencesParse());
        EXPECT_EQ(syncedFiles(folder).value(QStringLiteral("hier.mp4")), local);
        EXPECT_LE(QDir(folder).entryList({QStringLiteral(".vellumix-*")}, QDir::Files | QDir::Hidden).size(), 1)
            << "one partial file at most, whatever the number of cuts";
    }

    EXPECT_GT(cutMidway, 0) << "no run was killed in the middle of a transfer";
    std::printf("%d runs killed with a transfer under way\n", cutMidway);

    ASSERT_EQ(victim.run({QStringLiteral("sync")}, std::nullopt, &output), 0) << output.toStdString();
    EXPECT_EQ(syncedFiles(folder).value(QStringLiteral("fern.mp4")), remote);
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral(".vellumix-*")}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(recordsLeft()) << "no record left once everything arrived";
    ASSERT_EQ(other.run({QStringLiteral("sync")}, std::nullopt, &output), 0) << output.toStdString();
    EXPECT_EQ(syncedFiles(otherFolder).value(QStringLiteral("hier.mp4")), local);
}

// A large download killed part-way leaves its partial file; changed before the next run (4 KiB in its
// middle, bytes appended, its tail zeroed), it is never built on: the next run places the cloud copy.
TEST(KillIntegrationTest, ATamperedPartialDownloadIsNeverPlaced)
{
    auto stack = Devstack::load();
    if (!stack)
        GTEST_SKIP() << Devstack::missingReason().toStdString();
    stack->reset();
    const QString email = Devstack::uniqueEmail(QStringLiteral("killtamper"));
    KilledInstallation victim(*stack);
    KilledInstallation other(*stack);
    for (KilledInstallation *installation : {&victim, &other}) {
        // In blocks, as large files go: the blob store then keeps no MD5 of the whole, and only the part's
        // own record can tell.
        installation->cli().setEnvironment(QStringLiteral("VELLUMIX_BLOCK_UPLOAD_THRESHOLD"), QStringLiteral("1048576"));
        installation->cli().setEnvironment(QStringLiteral("VELLUMIX_BLOCK_SIZE"), QStringLiteral("1048576"));
    }
    ASSERT_EQ(victim.run({QStringLiteral("register"), QStringLiteral("--email"), email}), 0);
    ASSERT_EQ(other.run({QStringLiteral("login"), QStringLiteral("--email"), email}), 0);
    const QString folder = victim.path(QStringLiteral("Ablage"));
    QDir().mkpath(folder);
    ASSERT_EQ(victim.run({QStringLiteral("folders"), QStringLiteral("add"), folder}), 0);
    const QString otherFolder = other.path(QStringLiteral("Ablage"));
    std::mt19937 random(20261219);
    QByteArray remote(200 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (char &c : remote)
        c = char(random());
    writeFile(otherFolder + QStringLiteral("/film.mp4"), remote);
    ASSERT_EQ(other.run({QStringLiteral("folders"), QStringLiteral("add"), otherFolder}), 0);
    QString output;
    ASSERT_EQ(other.run({QStringLiteral("sync")}, std::nullopt, &output), 0) << output.toStdString();

    struct Case {
        const char *name;
        std::function<void(QByteArray &)> tamper;
    };
    const Case cases[] = {
        {"4 KiB changed in the middle",
         [](QByteArray &part) {
             for (qsizetype i = part.size() / 2; i < part.size() / 2 + 4096; ++i)
                 part[i] = char(~part[i]);
         }},
        {"bytes appended", [](QByteArray &part) { part.append(QByteArray(100000, 'x')); }},
        {"tail zeroed", [](QByteArray &part) { part.replace(part.size() - 65536, 65536, QByteArray(65536, '\0')); }},
    };
    const auto partials = [&folder] {
        return QDir(folder).entryList({QStringLiteral(".vellumix-*.part")}, QDir::Files | QDir::Hidden);
    };
    for (const Case &tampered : cases) {
        SCOPED_TRACE(tampered.name);
        QFile::remove(folder + QStringLiteral("/film.mp4"));
        // Killed once the partial file holds some megabytes.
        const std::unique_ptr<QProcess> sync = victim.cli().start({QStringLiteral("sync")});
        ASSERT_TRUE(sync->waitForStarted());
        QString partial;
        while (!sync->waitForFinished(1)) {
            const QStringList found = partials();
            if (!found.isEmpty() && QFileInfo(folder + u'/' + found.first()).size() >= 24 * 1024 * 1024) {
                partial = folder + u'/' + found.first();
                sync->kill();
                break;
            }
        }
        sync->waitForFinished();
        ASSERT_FALSE(partial.isEmpty()) << "the download was not killed part-way";
        QByteArray part = readFile(partial);
        ASSERT_LT(part.size(), remote.size());
        tampered.tamper(part);
        writeFile(partial, part);

        ASSERT_EQ(victim.run({QStringLiteral("sync")}, std::nullopt, &output), 0) << output.toStdString();
        EXPECT_TRUE(syncedFiles(folder).value(QStringLiteral("film.mp4")) == remote) << "the cloud copy, byte for byte";
        EXPECT_TRUE(partials().isEmpty());
    }
}

} // namespace
