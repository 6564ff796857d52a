// Speed and memory of synchronisation runs against the dev stack, beside the plain tools for the same work:
//   sync_bench [--files 20000] [--folders 200] [--large 5] [--large-mb 100] [--big-mb 1024] [--work DIR]
//              [--repeat 5] [--env FILE] [--no-rclone]
//              [--transfers N] [--cli PATH]
//   sync_bench --again --work DIR [--repeat 5]   (the no-change and 1% touched runs again over that tree)
//   sync_bench --cli-index N [--work DIR]        (vellumix-cli over an index and a cloud of N files)
//   sync_bench --index N [--cloud-changes]       (the engine alone over N files and an in-memory cloud)
// The env file is the one devstack/start writes (default devstack/.state/devstack.env); any running stack
// will do. Prints one line per measurement (wall time, files/s, MB/s, peak RSS) and the ratios. The stat
// walk, the listing and the no-change run are repeated and their median is shown: one run of each takes
// well under a second, where a single hiccup of the machine would decide the ratio.

#include "models/vellumix_sync_folder.h"
#include "net/qt_http_client.h"
#include "platform/linux/linux_allocator_policy.h"
#include "services/cloud_api_file_client.h"
#include "sync/file_index_codec.h"
#include "sync/local_scanner.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_file_store.h"
#include "sync/file_index.h"
#include "support/account_installation.h"
#include "support/devstack.h"
#include "support/sync_installation.h"
#include "support/fake_cloud.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Options {
    int files = 20000;
    int folders = 200;
    int large = 5;
    qint64 largeMb = 100;
    qint64 bigMb = 1024;
    QString work;
    QString env = QStringLiteral(VELLUMIX_SOURCE_DIR "/devstack/.state/devstack.env");
    int repeat = 5;
    bool rclone = true;
    bool bigOnly = false; // internal: the one-large-file upload in a process of its own
    bool bigDown = false; // internal: the same file downloaded by a second device, in a process of its own
    int index = 0;        // --index N: the engine alone over N files and an in-memory cloud (no stack needed)
    bool indexAgain = false; // the no-change runs of --index, in a process of their own
    QString email;        // internal: the account of the large-file runs
    QString cli = QStringLiteral(VELLUMIX_BINARY_DIR "/bin/vellumix-cli"); // for the timing of a command
    int transfers = 0;    // files in flight during runs (0: the store's default)
    bool again = false;   // only the no-change runs, over the tree and account of an earlier run's --work
    bool unchangedOnly = false; // with --again: no touched run after them (for a memory profile of one kind of run)
    int cliIndex = 0;     // --cli-index N: vellumix-cli over an index and a cloud of N files (needs the stack)
    bool cloudChanges = false; // with --index: changes from the cloud taken over (records of every cloud copy kept)
};

struct Figure {
    QString name;
    double seconds = 0;
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 peakRssKb = 0;
    double azuriteCpuSeconds = -1; // CPU time Azurite spent during the figure, where it was measured
};

QHash<QString, QString> readEnvFile(const QString &path)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        if (!line.startsWith(u'#') && equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

// The peak resident size of this process since the last reset, in KiB.
void resetPeakRss()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

qint64 statusKb(const QByteArray &field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').front().toLongLong();
    return -1;
}

qint64 peakRssKb()
{
    return statusKb("VmHWM:");
}

// Runs a program to its end with its output discarded; gives its wall time and peak RSS. GNU time starts
// it, because a child spawned from this process would report this process's size as its own peak.
Figure runProgram(const QString &name, const QStringList &arguments, const QHash<QByteArray, QByteArray> &extraEnv = {})
{
    QTemporaryDir scratch;
    const QString rssFile = scratch.filePath(QStringLiteral("rss"));
    QList<QByteArray> argBytes{"/usr/bin/time", "-f", "%M", "-o", QFile::encodeName(rssFile)};
    for (const QString &argument : arguments)
        argBytes.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (auto &bytes : argBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    QList<QByteArray> envBytes;
    for (char **e = environ; *e; ++e)
        envBytes.append(*e);
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
        envBytes.append(it.key() + '=' + it.value());
    std::vector<char *> envp;
    for (auto &bytes : envBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Figure figure{name};
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        figure.seconds = -1;
        return figure;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    figure.seconds = timer.elapsed() / 1000.0;
    QFile rss(rssFile);
    if (rss.open(QIODevice::ReadOnly))
        figure.peakRssKb = rss.readAll().trimmed().split('\n').last().toLongLong();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s exited with %d\n", argv[0], WEXITSTATUS(status));
    return figure;
}

void writeRandomFile(const QString &path, qint64 size, QRandomGenerator &random)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk(qMin<qint64>(size, 4 << 20), Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 n = qMin<qint64>(left, chunk.size());
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        file.write(chunk.constData(), n);
        left -= n;
    }
    // On disk before anything is timed: the kernel's writeback of a file just written would otherwise run
    // beside the first tool that reads it (our upload), and not beside those that read it later (curl).
    if (!file.flush() || ::fdatasync(file.handle()) != 0)
        qFatal("cannot flush %s", qPrintable(path));
}

// An account SAS for the blob service (read, write, delete, list, add, create on everything), over http too.
QString accountSasUrl(const QString &blobUrl, const QString &account, const QByteArray &base64Key)
{
    const QString version = QStringLiteral("2019-12-12");
    const QString permissions = QStringLiteral("rwdlac");
    const QString expiry = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate);
    const QString protocol = QStringLiteral("https,http");
    const QString toSign = account + u'\n' + permissions + u'\n' + QStringLiteral("b") + u'\n' + QStringLiteral("sco")
        + u'\n' + QString() + u'\n' + expiry + u'\n' + QString() + u'\n' + protocol + u'\n' + version + u'\n';
    const QByteArray signature = QMessageAuthenticationCode::hash(toSign.toUtf8(), QByteArray::fromBase64(base64Key),
                                                                  QCryptographicHash::Sha256)
                                     .toBase64();
    return blobUrl + QStringLiteral("?sv=%1&ss=b&srt=sco&sp=%2&se=%3&spr=%4&sig=%5")
                         .arg(version, permissions, QString::fromLatin1(QUrl::toPercentEncoding(expiry)),
                              QString::fromLatin1(QUrl::toPercentEncoding(protocol)),
                              QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(signature))));
}

using Installation = SyncInstallation;

// The figure whose wall time is the median of the given runs.
// `files` files of 1-4 KB spread over `folders` folders below `tree`; gives their bytes, and their paths in
// the order written to `paths`.
qint64 writeSmallFiles(const QString &tree, int files, int folders, QRandomGenerator &random, QStringList *paths = nullptr)
{
    qint64 bytes = 0;
    for (int i = 0; i < files; ++i) {
        const QString dir = QStringLiteral("%1/ordner-%2").arg(tree).arg(i % folders, 3, 10, QLatin1Char('0'));
        if (i < folders)
            QDir().mkpath(dir);
        const qint64 size = 1024 + random.bounded(3 * 1024 + 1);
        const QString path = QStringLiteral("%1/datei-%2.txt").arg(dir).arg(i);
        writeRandomFile(path, size, random);
        bytes += size;
        if (paths)
            paths->append(path);
    }
    return bytes;
}

// A scratch folder for the run's files when --work names none; it goes with `scratch`.
void useScratchUnlessGiven(Options &options, std::optional<QTemporaryDir> &scratch)
{
    if (!options.work.isEmpty())
        return;
    scratch.emplace();
    options.work = scratch->path();
}

// The environment of a command-line program living in `home`, talking to `baseUrl` when one is given.
QHash<QByteArray, QByteArray> homeEnv(const QString &home, const QString &baseUrl = {})
{
    QHash<QByteArray, QByteArray> env{
        {"HOME", QFile::encodeName(home)},
        {"XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share"))},
        {"XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config"))},
    };
    if (!baseUrl.isEmpty())
        env.insert("VELLUMIX_SERVICE_BASE_URL", baseUrl.toUtf8());
    return env;
}

Figure median(QList<Figure> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Figure &a, const Figure &b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

void print(const Figure &figure)
{
    const double mb = figure.bytes / 1e6;
    std::printf("%-28s %9.2f s %10.0f files/s %9.1f MB/s %9.1f MB peak RSS", qPrintable(figure.name), figure.seconds,
                figure.seconds > 0 ? figure.files / figure.seconds : 0.0, figure.seconds > 0 ? mb / figure.seconds : 0.0,
                figure.peakRssKb / 1024.0);
    if (figure.azuriteCpuSeconds >= 0 && figure.seconds > 0 && figure.files > 0)
        std::printf("   Azurite %3.0f %% busy, %.1f ms CPU per file", 100 * figure.azuriteCpuSeconds / figure.seconds,
                    1000 * figure.azuriteCpuSeconds / figure.files);
    std::printf("\n");
    std::fflush(stdout);
}

// Azurite's process, found by the port of the stack's blob URL; 0 when it is not on this machine.
pid_t azuritePid(const QString &blobUrl)
{
    // Arguments are separated by NULs in cmdline.
    QByteArray portArgument("--blobPort");
    portArgument += '\0' + QByteArray::number(QUrl(blobUrl).port()) + '\0';
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!numeric || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray arguments = cmdline.readAll();
        if (arguments.contains("azurite") && arguments.contains(portArgument))
            return pid;
    }
    return 0;
}

// The CPU time a process has used so far, in seconds (-1 when it cannot be read). Every uploader of the
// small-file figures goes through the one Azurite process, so its share of a figure's wall time tells
// whether the uploader or the blob storage bounds it.
double cpuSeconds(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The fields after the command name, which may itself hold spaces: state is the first, utime the 12th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / sysconf(_SC_CLK_TCK);
}

QCoro::Task<Figure> timedSync(Installation &app, QString name, QList<VellumixSyncRoot> roots, qint64 bytes)
{
    resetPeakRss();
    QElapsedTimer timer;
    timer.start();
    const VellumixSyncResult result = co_await app.store.synchronizeDirectories(std::move(roots));
    Figure figure{name, timer.elapsed() / 1000.0, result.localFiles, bytes, peakRssKb()};
    std::printf("  %s (%.2f s): %lld local, %lld uploaded, %lld downloaded, %lld in the cloud\n", qPrintable(name), figure.seconds,
                qint64(result.localFiles), qint64(result.uploaded), qint64(result.downloaded), qint64(result.cloudFiles));
    co_return figure;
}

QString newEmail()
{
    return Devstack::uniqueEmail(QStringLiteral("bench"));
}

QCoro::Task<bool> signIn(Installation &app, QString email)
{
    co_await app.auth.initialize();
    // Arguments moved in: GCC 12 destroys the argument objects of a co_await expression twice.
    const bool signedIn = co_await app.auth.signInWithEmailPassword(std::move(email), QStringLiteral("geheim123"));
    if (!signedIn) {
        std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(app.auth.errorMessageText()));
        co_return false;
    }
    co_await app.cloud.ensureSession();
    co_return true;
}

void writeSeconds(const QString &path, double seconds)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::number(seconds, 'f', 4));
}

double readSeconds(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toDouble() : -1;
}

QCoro::Task<bool> signUp(Installation &app, QString email)
{
    co_await app.auth.initialize();
    const bool registered =
        co_await app.auth.registerWithEmailPassword(QStringLiteral("Bench"), std::move(email), QStringLiteral("geheim123"));
    if (!registered) {
        std::fprintf(stderr, "sign-up failed: %s\n", qPrintable(app.auth.errorMessageText()));
        co_return false;
    }
    // Let the sign-in state follower finish its own session exchange before measuring.
    co_await app.cloud.ensureSession();
    co_return true;
}

// One folder with one large file, synchronised by a fresh account in this process alone, so that the
// peak resident size the parent reads is that of the transfer and not of the large tree's index. The run's
// own time goes to "big-up.seconds" in the work folder.
QCoro::Task<int> bigFileRun(Options options, QString baseUrl)
{
    const QString folder = QDir(options.work).filePath(QStringLiteral("big"));
    QDir().mkpath(folder);
    QDir(QDir(options.work).filePath(QStringLiteral("big-data"))).removeRecursively();
    QRandomGenerator random(7);
    writeRandomFile(folder + QStringLiteral("/eins.bin"), options.bigMb << 20, random);
    Installation app(QDir(options.work).filePath(QStringLiteral("big-data")), baseUrl);
    QString email = options.email;
    const bool signedUp = co_await signUp(app, std::move(email));
    if (!signedUp)
        co_return 1;
    if (options.transfers > 0)
        co_await app.store.setTransferLimit(options.transfers);
    const QList<VellumixSyncRoot> roots{{folder, QStringLiteral("big")}};
    QElapsedTimer timer;
    timer.start();
    const VellumixSyncResult result = co_await app.store.synchronizeDirectories(roots);
    writeSeconds(QDir(options.work).filePath(QStringLiteral("big-up.seconds")), timer.elapsed() / 1000.0);
    co_return result.uploaded == 1 ? 0 : 1;
}

// The first sync of a second device of that account: the large file comes down into an empty folder.
QCoro::Task<int> bigDownloadRun(Options options, QString baseUrl)
{
    const QString folder = QDir(options.work).filePath(QStringLiteral("big-down"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString data = QDir(options.work).filePath(QStringLiteral("big-down-data"));
    QDir(data).removeRecursively();
    Installation app(data, baseUrl);
    QString email = options.email;
    const bool signedIn = co_await signIn(app, std::move(email));
    if (!signedIn)
        co_return 1;
    const QList<VellumixSyncRoot> roots{{folder, QStringLiteral("big")}};
    QElapsedTimer timer;
    timer.start();
    const VellumixSyncResult result = co_await app.store.synchronizeDirectories(roots);
    writeSeconds(QDir(options.work).filePath(QStringLiteral("big-down.seconds")), timer.elapsed() / 1000.0);
    co_return result.downloaded == 1 ? 0 : 1;
}

struct RcloneFigures {
    Figure one{QStringLiteral("rclone copy --transfers 1")};
    Figure standard{QStringLiteral("rclone copy (default)")};
    Figure sixteen{QStringLiteral("rclone copy --transfers 16")};
};

// rclone copying the tree straight into Azurite, with one transfer, with its default and with sixteen. Azurite's cost per
// request grows with the blobs it holds, so each copy goes to a container of its own that is removed
// afterwards: rclone and the client's first run then all start from the same Azurite.
RcloneFigures rcloneFigures(const QHash<QString, QString> &env, pid_t azurite, const QString &tree, qint64 files,
                            qint64 bytes)
{
    const auto key = boost::json::parse(
        [] {
            QFile file(QStringLiteral(VELLUMIX_SOURCE_DIR "/devstack/config/azurite.json"));
            file.open(QIODevice::ReadOnly);
            return file.readAll().toStdString();
        }()).as_object();
    const QString blobUrl = env.value(QStringLiteral("AZURITE_BLOB_URL"));
    // rclone 1.60 only reaches a custom blob endpoint through a SAS URL.
    const QString sasUrl = accountSasUrl(blobUrl, QString::fromStdString(std::string(key.at("accountName").as_string())),
                                         QByteArray(key.at("accountKey").as_string().c_str()));
    const QHash<QByteArray, QByteArray> rcloneEnv{
        {"RCLONE_CONFIG", "/dev/null"},
        {"RCLONE_CONFIG_AZ_TYPE", "azureblob"},
        {"RCLONE_CONFIG_AZ_SAS_URL", sasUrl.toUtf8()},
    };
    const auto copy = [&](Figure &figure, const QStringList &options, const QString &container) {
        const double azuriteBefore = cpuSeconds(azurite);
        const QString remote = QStringLiteral("az:") + container;
        figure = runProgram(figure.name,
                            QStringList{QStringLiteral("rclone"), QStringLiteral("copy")} + options
                                + QStringList{QStringLiteral("--retries"), QStringLiteral("1"),
                                              QStringLiteral("--low-level-retries"), QStringLiteral("1"), tree, remote},
                            rcloneEnv);
        figure.files = files;
        figure.bytes = bytes;
        if (azuriteBefore >= 0)
            figure.azuriteCpuSeconds = cpuSeconds(azurite) - azuriteBefore;
        print(figure);
        runProgram(QStringLiteral("rclone purge"), {QStringLiteral("rclone"), QStringLiteral("purge"), remote}, rcloneEnv);
    };
    RcloneFigures figures;
    copy(figures.one, {QStringLiteral("--transfers"), QStringLiteral("1")}, QStringLiteral("bench-rclone"));
    copy(figures.standard, {}, QStringLiteral("bench-rclone-default"));
    copy(figures.sixteen, {QStringLiteral("--transfers"), QStringLiteral("16")}, QStringLiteral("bench-rclone-16"));
    return figures;
}

// curl moving the same bytes through SAS URLs of the same service: the ceiling of either direction.
struct CurlCeilings {
    Figure put{QStringLiteral("curl PUT (large)")};
    Figure get{QStringLiteral("curl GET (large)")};
    // The same download with the file flushed to disk afterwards, as a sync client must before it calls
    // the file complete.
    Figure getDurable{QStringLiteral("curl GET + sync (large)")};
};

QCoro::Task<CurlCeilings> curlCeilings(Options options, QString baseUrl)
{
    const QString data = QDir(options.work).filePath(QStringLiteral("big-curl-data"));
    QDir(data).removeRecursively();
    Installation app(data, baseUrl);
    CurlCeilings figures;
    QString email = options.email;
    const bool signedIn = co_await signIn(app, std::move(email));
    if (!signedIn)
        co_return figures;
    const QString source = QDir(options.work).filePath(QStringLiteral("big/eins.bin"));
    const qint64 size = QFileInfo(source).size();

    boost::json::object prepare;
    prepare["fileName"] = "curl.bin";
    prepare["relativePath"] = "curl/curl.bin";
    prepare["mimeType"] = "application/octet-stream";
    prepare["sizeBytes"] = size;
    prepare["desktopSync"] = true;
    const auto upload = co_await app.cloud.authorizedPost(QStringLiteral("/api/cloud/upload-url"), prepare);
    const QString uploadUrl = QString::fromStdString(std::string(upload.at("uploadUrl").as_string()));
    figures.put = runProgram(figures.put.name,
                               {QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-T"),
                                source, QStringLiteral("-H"), QStringLiteral("x-ms-blob-type: BlockBlob"), uploadUrl});

    QString fileId;
    for (const auto &entry : co_await app.cloud.listCloudFiles())
        if (entry.relativePath == u"big/eins.bin")
            fileId = entry.id;
    boost::json::object request;
    request["fileId"] = fileId.toStdString();
    const auto download = co_await app.cloud.authorizedPost(QStringLiteral("/api/cloud/download-url"), request);
    const QString downloadUrl = QString::fromStdString(std::string(download.at("downloadUrl").as_string()));
    const QString target = QDir(options.work).filePath(QStringLiteral("curl-down.bin"));
    figures.get = runProgram(figures.get.name, {QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-f"),
                                                QStringLiteral("-o"), target, downloadUrl});
    QFile::remove(target);
    figures.getDurable = runProgram(figures.getDurable.name,
                                    {QStringLiteral("sh"), QStringLiteral("-c"),
                                     QStringLiteral("curl -sS -f -o \"$0\" \"$1\" && sync \"$0\""), target, downloadUrl});
    QFile::remove(target);
    for (Figure *figure : {&figures.put, &figures.get, &figures.getDurable}) {
        figure->files = 1;
        figure->bytes = size;
    }
    co_return figures;
}

// The median of `repeat` stat walks over the tree by find.
Figure statWalk(const QString &tree, qint64 files, int repeat)
{
    QList<Figure> walks;
    for (int i = 0; i < repeat; ++i)
        walks.append(runProgram(QStringLiteral("find -printf (stat walk)"),
                                {QStringLiteral("find"), tree, QStringLiteral("-printf"), QStringLiteral("%s %T@\n")}));
    Figure walk = median(walks);
    walk.files = files;
    print(walk);
    return walk;
}

// The median of `repeat` listing requests, the other half of what a run that finds nothing changed must do.
QCoro::Task<Figure> oneListing(Installation &app, qint64 files, int repeat)
{
    QList<Figure> listings;
    for (int i = 0; i < repeat; ++i) {
        resetPeakRss();
        QElapsedTimer timer;
        timer.start();
        co_await app.cloud.listCloudFiles();
        listings.append({QStringLiteral("one listing request"), timer.elapsed() / 1000.0, files, 0, peakRssKb()});
    }
    const Figure listing = median(listings);
    print(listing);
    co_return listing;
}

// Moves the modification time of every hundredth file without changing a byte, then one run.
QCoro::Task<Figure> touchedRun(Installation &app, QList<VellumixSyncRoot> roots, QStringList files)
{
    for (qsizetype i = 0; i < files.size(); i += 100) {
        QFile file(files[i]);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(QFileInfo(file).lastModified().addSecs(10), QFileDevice::FileModificationTime);
    }
    const Figure touched = co_await timedSync(app, QStringLiteral("sync: 1% touched"), std::move(roots), 0);
    print(touched);
    co_return touched;
}

// The no-change runs over a tree an earlier run left in --work, with the account it stayed signed in to.
QCoro::Task<int> unchangedAgain(Options options, QString baseUrl)
{
    Installation app(QDir(options.work).filePath(QStringLiteral("data")), baseUrl);
    // As the application's start does: the index is read while the session is refreshed.
    app.store.prepareIndex();
    co_await app.auth.initialize();
    if (!app.auth.hasCurrentUser()) {
        std::fprintf(stderr, "no account signed in below %s\n", qPrintable(options.work));
        co_return 1;
    }
    const QString tree = QDir(options.work).filePath(QStringLiteral("tree"));
    const QList<VellumixSyncRoot> roots{{tree, QStringLiteral("bench")}};
    // What the process holds before its first run: the part of the peak that no run can change.
    std::printf("process before the first run: %.1f MB RSS\n", statusKb("VmRSS:") / 1024.0);
    QList<Figure> runs;
    for (int i = 0; i < options.repeat; ++i)
        runs.append(co_await timedSync(app, QStringLiteral("sync: no change"), roots, 0));
    const Figure unchanged = median(runs);
    const Figure walk = statWalk(tree, unchanged.files, options.repeat);
    const Figure listing = co_await oneListing(app, unchanged.files, options.repeat);
    print(unchanged);
    std::printf("  no-change run / (stat walk + one listing): %.2f (goal <= 1.5)\n",
                unchanged.seconds / (walk.seconds + listing.seconds));
    if (options.unchangedOnly)
        co_return 0;
    QStringList smallFiles;
    for (QDirIterator it(tree, {QStringLiteral("datei-*")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        smallFiles.append(it.next());
    smallFiles.sort();
    const Figure touched = co_await touchedRun(app, roots, smallFiles);
    std::printf("  1%% touched run / no-change run:            %.2f\n", touched.seconds / unchanged.seconds);
    co_return 0;
}

// The no-change runs of --index in a process of their own, as a restarted application makes them: the
// scripted cloud is listed again from what the index recorded, then everything used to set it up is
// dropped before the runs. Writes the median run's seconds and peak RSS (KB) into the work folder.
QCoro::Task<int> indexAgain(Options options)
{
    const QString tree = QDir(options.work).filePath(QStringLiteral("index-tree"));
    const QString preferencesFile = QDir(options.work).filePath(QStringLiteral("index-data/preferences.json"));
    FakeCloud cloud;
    {
        PreferencesStore preferences(preferencesFile);
        VellumixFileStore setup(preferences, cloud);
        co_await setup.load();
        for (const VellumixFile &entry : setup.files())
            cloud.add(entry.relativePath, QByteArray(entry.cloudSizeBytes, 'x'), entry.cloudUpdatedAt,
                      entry.cloudFileId.value_or(QString()));
    }
    malloc_trim(0);
    std::printf("process before the first run: %.1f MB RSS, the scripted cloud's listing included\n",
                statusKb("VmRSS:") / 1024.0);
    PreferencesStore preferences(preferencesFile);
    VellumixFileStore store(preferences, cloud);
    const QList<VellumixSyncRoot> roots{{tree, QStringLiteral("bench")}};
    QList<Figure> runs;
    for (int i = 0; i < options.repeat; ++i) {
        resetPeakRss();
        QElapsedTimer timer;
        timer.start();
        const VellumixSyncResult result = co_await store.synchronizeDirectories(roots);
        runs.append({QStringLiteral("sync: no change (engine)"), timer.elapsed() / 1000.0, result.localFiles, 0, peakRssKb()});
        std::printf("  no-change run %d: %.2f s, %.1f MB peak RSS, %lld uploaded\n", i + 1, runs.last().seconds,
                    runs.last().peakRssKb / 1024.0, qint64(result.uploaded));
    }
    const Figure unchanged = median(runs);
    writeSeconds(QDir(options.work).filePath(QStringLiteral("index-unchanged.seconds")), unchanged.seconds);
    writeSeconds(QDir(options.work).filePath(QStringLiteral("index-unchanged.kb")), double(runs.front().peakRssKb));
    co_return 0;
}

// The index at scale without the stack: N tiny files, a scripted in-memory cloud that lists them all, the
// no-change runs in a fresh process with their peak memory (the whole process, the scripted cloud
// included), and vellumix-cli status over the preferences they leave.
QCoro::Task<int> indexAtScale(Options options)
{
    std::optional<QTemporaryDir> scratch;
    useScratchUnlessGiven(options, scratch);
    const QString tree = QDir(options.work).filePath(QStringLiteral("index-tree"));
    QDir(tree).removeRecursively();
    std::printf("building %d files in %d folders\n", options.index, options.folders);
    for (int i = 0; i < options.index; ++i) {
        const QString dir = QStringLiteral("%1/ordner-%2").arg(tree).arg(i % options.folders, 3, 10, QLatin1Char('0'));
        if (i < options.folders)
            QDir().mkpath(dir);
        QFile file(QStringLiteral("%1/datei-%2.txt").arg(dir).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::number(i));
    }
    const QString data = QDir(options.work).filePath(QStringLiteral("index-data"));
    QDir(data).removeRecursively();
    const QList<VellumixSyncRoot> roots{{tree, QStringLiteral("bench")}};
    {
        FakeCloud cloud;
        PreferencesStore preferences(QDir(data).filePath(QStringLiteral("preferences.json")));
        VellumixFileStore first(preferences, cloud);
        if (options.cloudChanges)
            co_await first.setTakesCloudChanges(true);
        const VellumixSyncResult result = co_await first.synchronizeDirectories(roots);
        std::printf("  first run: %lld uploaded to the in-memory cloud\n", qint64(result.uploaded));
    }
    // A restarted application: the index comes from the preferences file.
    QProcess again;
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--index-again"), QStringLiteral("--work"), options.work, QStringLiteral("--repeat"),
                 QString::number(options.repeat)});
    again.waitForFinished(-1);
    Figure unchanged{QStringLiteral("sync: no change (engine)")};
    unchanged.seconds = readSeconds(QDir(options.work).filePath(QStringLiteral("index-unchanged.seconds")));
    unchanged.peakRssKb = qint64(readSeconds(QDir(options.work).filePath(QStringLiteral("index-unchanged.kb"))));
    unchanged.files = options.index;
    print(unchanged);
    const Figure walk = statWalk(tree, options.index, options.repeat);

    const QString home = QDir(options.work).filePath(QStringLiteral("index-home"));
    const QString target = home + QStringLiteral("/.local/share/app.vellumix/Vellumix/preferences.json");
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    QFile::copy(QDir(data).filePath(QStringLiteral("preferences.json")), target);
    QList<Figure> statusRuns;
    for (int i = 0; i < options.repeat; ++i)
        statusRuns.append(runProgram(QStringLiteral("vellumix-cli status"), {options.cli, QStringLiteral("status")},
                                     homeEnv(home)));
    const Figure status = median(statusRuns);
    print(status);
    std::printf("\nratios (%d files)\n", options.index);
    std::printf("  no-change run / stat walk:                 %.2f (the listing comes from memory here)\n",
                unchanged.seconds / walk.seconds);
    std::printf("  peak RSS of the first no-change run:       %.1f MB, in a fresh process, the scripted cloud included "
                "(goal <= 80 MB at 20,000 files, 250 MB at 100,000)\n", unchanged.peakRssKb / 1024.0);
    std::printf("  vellumix-cli status:                       %.2f s, %.1f MB (goal <= 0.3 s)\n", status.seconds,
                status.peakRssKb / 1024.0);
    std::printf("  preferences file:                          %.1f MB\n", QFileInfo(target).size() / 1e6);
    {
        PreferencesStore stored(target);
        co_await stored.open();
        const std::optional<QByteArray> records = stored.readUtf8(FileIndex::cloudStateKey);
        std::printf("  records of the cloud copies:               %.1f MB\n", records ? records->size() / 1e6 : 0.0);
    }
    co_return 0;
}

// The index a finished first sync leaves for the tree, with the cloud facts of `listed`: entries, change
// keys and content hashes, in their stored forms.
struct StoredIndex {
    QByteArray files;
    QByteArray localState;
    QByteArray localHashState;
};

StoredIndex indexOf(QList<VellumixFile> entries, const QList<RemoteCloudFile> &listed)
{
    QHash<QString, const RemoteCloudFile *> byPath;
    for (const RemoteCloudFile &file : listed)
        byPath.insert(file.relativePath, &file);
    OrderedTextMap localState;
    OrderedTextMap localHashState;
    for (VellumixFile &entry : entries) {
        if (const RemoteCloudFile *cloud = byPath.value(entry.relativePath)) {
            entry.cloudFileId = cloud->id;
            entry.cloudSizeBytes = cloud->sizeBytes;
            entry.cloudUpdatedAt = cloud->updatedAt;
        }
        localState.insert(entry.relativePath, entry.changeKey());
        localHashState.insert(entry.relativePath, LocalScanner::hashFile(entry.localPath));
    }
    return {FileIndexCodec::encodeFiles(entries), FileIndexCodec::encodeMap(localState),
            FileIndexCodec::encodeMap(localHashState)};
}

// vellumix-cli over an index and a cloud of --cli-index files, as a user's program meets them: the whole
// process of a no-change `sync`, and `status`. The files are recorded in the stack's cloud without their
// bytes (its admin route) and the index a finished first sync leaves is written beside them, so a cloud and
// an index of 100,000 files take a minute, not the hours of uploading them.
QCoro::Task<int> cliAtScale(Options options, QString baseUrl)
{
    std::optional<QTemporaryDir> scratch;
    useScratchUnlessGiven(options, scratch);
    const QString tree = QDir(options.work).filePath(QStringLiteral("tree"));
    QDir(tree).removeRecursively();
    QDir().mkpath(tree);
    std::printf("building the tree in %s: %d files of 1-4 KB in %d folders\n", qPrintable(tree), options.cliIndex,
                options.folders);
    QRandomGenerator random(42);
    writeSmallFiles(tree, options.cliIndex, options.folders, random);

    const QString data = QDir(options.work).filePath(QStringLiteral("data"));
    QDir(data).removeRecursively();
    Installation app(data, baseUrl);
    QString email = newEmail();
    const QString account = email;
    const bool signedUp = co_await signUp(app, std::move(email));
    if (!signedUp)
        co_return 1;
    // For a window signed in to the same account over this index (bench/frame_gap.sh --index).
    QFile accountFile(QDir(options.work).filePath(QStringLiteral("cli-index-account")));
    if (accountFile.open(QIODevice::WriteOnly))
        accountFile.write(account.toUtf8() + '\n');

    const QString prefix = QStringLiteral("bench");
    QList<VellumixFile> entries = LocalScanner::toEntries(LocalScanner::walk(tree), prefix).entries;
    boost::json::array recorded;
    for (const VellumixFile &entry : std::as_const(entries))
        recorded.push_back({{"relativePath", entry.relativePath.toStdString()}, {"sizeBytes", entry.sizeBytes},
                            {"mimeType", entry.mimeType.value_or(QString()).toStdString()}});
    HttpRequest record;
    record.method = "POST";
    record.url = QUrl(baseUrl + QStringLiteral("/__admin/files"));
    record.setHeader("Content-Type", "application/json");
    record.body = QByteArray::fromStdString(
        boost::json::serialize(boost::json::object{{"email", account.toStdString()}, {"files", std::move(recorded)}}));
    QtHttpClient http;
    const HttpResponse answer = co_await http.send(std::move(record));
    if (answer.status != 200) {
        std::fprintf(stderr, "recording the cloud files failed (%d): %s\n", answer.status, answer.body.constData());
        co_return 1;
    }
    const QList<RemoteCloudFile> listed = co_await app.cloud.listCloudFiles();
    const StoredIndex index = indexOf(std::move(entries), listed);
    entries = {};
    co_await app.preferences.writeText(FileIndex::filesKey, QString::fromUtf8(index.files));
    co_await app.preferences.writeText(FileIndex::localStateKey, QString::fromUtf8(index.localState));
    co_await app.preferences.writeText(FileIndex::localHashStateKey, QString::fromUtf8(index.localHashState));
    const boost::json::array folders{VellumixSyncFolder(tree, prefix, std::nullopt, QDateTime::currentDateTime()).toJson()};
    co_await app.preferences.writeText(QString::fromLatin1(VellumixDesktopSyncService::foldersKey),
                                       QString::fromStdString(boost::json::serialize(folders)));
    // As adding the folder leaves it: automatic synchronisation on, for the window started over this home.
    co_await app.preferences.writeFlag(QString::fromLatin1(VellumixDesktopSyncService::enabledKey), true);

    // A home of its own for the command line, with the same account and preferences.
    const QString home = QDir(options.work).filePath(QStringLiteral("cli-index-home"));
    const QString target = home + QStringLiteral("/.local/share/app.vellumix/Vellumix");
    QDir(home).removeRecursively();
    QDir().mkpath(target);
    for (const QString &name : QDir(data).entryList(QDir::Files))
        QFile::copy(QDir(data).filePath(name), QDir(target).filePath(name));
    const QHash<QByteArray, QByteArray> cliEnv = homeEnv(home, baseUrl);
    // One sync first, shown, which must find nothing to do.
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = cliEnv.begin(); it != cliEnv.end(); ++it)
        environment.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
    first.setProcessEnvironment(environment);
    first.start(options.cli, {QStringLiteral("sync")});
    first.waitForFinished(-1);
    std::printf("  first vellumix-cli sync: %s", first.readAllStandardOutput().constData());

    QList<Figure> syncs;
    QList<Figure> statuses;
    for (int i = 0; i < options.repeat; ++i) {
        syncs.append(runProgram(QStringLiteral("vellumix-cli sync"), {options.cli, QStringLiteral("sync")}, cliEnv));
        statuses.append(runProgram(QStringLiteral("vellumix-cli status"), {options.cli, QStringLiteral("status")}, cliEnv));
    }
    Figure sync = median(syncs);
    Figure status = median(statuses);
    sync.files = status.files = options.cliIndex;
    const Figure walk = statWalk(tree, options.cliIndex, options.repeat);
    const Figure listing = co_await oneListing(app, options.cliIndex, options.repeat);
    print(sync);
    print(status);
    std::printf("\nratios\n");
    std::printf("  vellumix-cli sync, whole process / (stat walk + one listing): %.2f (goal <= 1.5 for the run)\n",
                sync.seconds / (walk.seconds + listing.seconds));
    std::printf("  peak RSS of vellumix-cli sync:              %.1f MB (goal <= 80 MB at 20,000 files, 250 MB at 100,000)\n",
                sync.peakRssKb / 1024.0);
    std::printf("  vellumix-cli status:                        %.2f s (goal <= 0.3 s)\n", status.seconds);
    co_return 0;
}

QCoro::Task<int> bench(Options options)
{
    if (options.indexAgain)
        co_return co_await indexAgain(std::move(options));
    if (options.index > 0)
        co_return co_await indexAtScale(std::move(options));

    const auto env = readEnvFile(options.env);
    if (env.value(QStringLiteral("VELLUMIX_SERVICE_BASE_URL")).isEmpty()) {
        std::fprintf(stderr, "no dev stack: %s not found (start one with devstack/start --daemon)\n", qPrintable(options.env));
        co_return 2;
    }
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", env.value(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST")).toUtf8());
    qputenv("VELLUMIX_FIREBASE_OPTIONS", env.value(QStringLiteral("VELLUMIX_FIREBASE_OPTIONS")).toUtf8());
    // Named first: GCC 12 destroys temporaries of a co_await expression twice.
    const QString baseUrl = env.value(QStringLiteral("VELLUMIX_SERVICE_BASE_URL"));
    if (options.bigOnly)
        co_return co_await bigFileRun(options, baseUrl);
    if (options.bigDown)
        co_return co_await bigDownloadRun(options, baseUrl);
    if (options.again)
        co_return co_await unchangedAgain(options, baseUrl);
    if (options.cliIndex > 0)
        co_return co_await cliAtScale(options, baseUrl);

    std::optional<QTemporaryDir> scratch;
    useScratchUnlessGiven(options, scratch);
    const QString tree = QDir(options.work).filePath(QStringLiteral("tree"));
    QDir().mkpath(tree);

    std::printf("building the tree in %s: %d files of 1-4 KB in %d folders, %d files of %lld MB\n", qPrintable(tree),
                options.files, options.folders, options.large, options.largeMb);
    QRandomGenerator random(42);
    QStringList smallFiles;
    qint64 treeBytes = writeSmallFiles(tree, options.files, options.folders, random, &smallFiles);
    QStringList largeFiles;
    for (int i = 0; i < options.large; ++i) {
        const QString path = QStringLiteral("%1/gross-%2.bin").arg(tree).arg(i);
        writeRandomFile(path, options.largeMb << 20, random);
        treeBytes += options.largeMb << 20;
        largeFiles.append(path);
    }
    const qint64 treeFiles = options.files + options.large;

    Installation app(QDir(options.work).filePath(QStringLiteral("data")), env.value(QStringLiteral("VELLUMIX_SERVICE_BASE_URL")));
    QString email = newEmail();
    const bool signedUp = co_await signUp(app, std::move(email));
    if (!signedUp)
        co_return 1;
    if (options.transfers > 0)
        co_await app.store.setTransferLimit(options.transfers);

    const Figure walk = statWalk(tree, treeFiles, options.repeat);
    QStringList hashArgs{QStringLiteral("openssl"), QStringLiteral("dgst"), QStringLiteral("-sha1")};
    hashArgs += largeFiles;
    Figure hash = runProgram(QStringLiteral("openssl dgst -sha1 (large)"), hashArgs);
    hash.files = largeFiles.size();
    hash.bytes = options.large * (options.largeMb << 20);
    print(hash);

    const pid_t azurite = azuritePid(env.value(QStringLiteral("AZURITE_BLOB_URL")));
    RcloneFigures rclone;
    if (options.rclone)
        rclone = rcloneFigures(env, azurite, tree, treeFiles, treeBytes);

    const QList<VellumixSyncRoot> roots{{tree, QStringLiteral("bench")}};
    const QString firstName = QStringLiteral("sync: first full run");
    const double azuriteBefore = cpuSeconds(azurite);
    Figure first = co_await timedSync(app, firstName, roots, treeBytes);
    if (azuriteBefore >= 0)
        first.azuriteCpuSeconds = cpuSeconds(azurite) - azuriteBefore;
    print(first);

    const Figure listing = co_await oneListing(app, treeFiles, options.repeat);

    const QString unchangedName = QStringLiteral("sync: no change");
    QList<Figure> unchangedRuns;
    for (int i = 0; i < options.repeat; ++i)
        unchangedRuns.append(co_await timedSync(app, unchangedName, roots, 0));
    const Figure unchanged = median(unchangedRuns);
    print(unchanged);

    const Figure touched = co_await touchedRun(app, roots, smallFiles);

    // A command that does not sync, over the preferences this many files left behind.
    Figure status{QStringLiteral("vellumix-cli status")};
    {
        const QString home = QDir(options.work).filePath(QStringLiteral("cli-home"));
        const QString target = home + QStringLiteral("/.local/share/app.vellumix/Vellumix/preferences.json");
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        QFile::copy(QDir(options.work).filePath(QStringLiteral("data/preferences.json")), target);
        QList<Figure> runs;
        for (int i = 0; i < options.repeat; ++i)
            runs.append(runProgram(status.name, {options.cli, QStringLiteral("status")},
                                   homeEnv(home, baseUrl)));
        status = median(runs);
        status.files = treeFiles;
        print(status);
    }

    // One very large file up and down again (a second device's first sync), each in a process of its own,
    // beside curl through the same service. The processes' times include writing the file and signing in;
    // the runs' own times are read back from the work folder.
    Figure bigUp{QStringLiteral("sync: large file up")};
    Figure bigDown{QStringLiteral("sync: large file down")};
    CurlCeilings curl;
    if (options.bigMb > 0) {
        const QString email = newEmail();
        const QStringList common{QStringLiteral("--big-mb"), QString::number(options.bigMb), QStringLiteral("--work"),
                                 options.work, QStringLiteral("--env"), options.env, QStringLiteral("--email"), email,
                                 QStringLiteral("--transfers"), QString::number(options.transfers)};
        bigUp = runProgram(bigUp.name, QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--big-only")} + common);
        bigUp.seconds = readSeconds(QDir(options.work).filePath(QStringLiteral("big-up.seconds")));
        // The second device is vellumix-cli over a home of its own: signed in, one folder, one sync.
        const QString home = QDir(options.work).filePath(QStringLiteral("cli-down-home"));
        const QString folder = QDir(options.work).filePath(QStringLiteral("cli-down"));
        QDir(home).removeRecursively();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QHash<QByteArray, QByteArray> cliEnv = homeEnv(home, baseUrl);
        cliEnv.insert("VELLUMIX_PASSWORD", "geheim123");
        runProgram(QStringLiteral("login"), {options.cli, QStringLiteral("login"), QStringLiteral("--email"), email}, cliEnv);
        // Adding the folder runs its first sync.
        bigDown = runProgram(bigDown.name, {options.cli, QStringLiteral("folders"), QStringLiteral("add"), folder}, cliEnv);
        bigDown.name = QStringLiteral("cli: folder added, file down");
        for (Figure *figure : {&bigUp, &bigDown}) {
            figure->files = 1;
            figure->bytes = options.bigMb << 20;
            print(*figure);
        }
        options.email = email;
        curl = co_await curlCeilings(options, baseUrl);
        print(curl.put);
        print(curl.get);
        print(curl.getDurable);
    }

    std::printf("\nratios\n");
    std::printf("  no-change run / (stat walk + one listing): %.2f (goal <= 1.5)\n",
                unchanged.seconds / (walk.seconds + listing.seconds));
    std::printf("  1%% touched run / no-change run:            %.2f\n", touched.seconds / unchanged.seconds);
    if (options.rclone && rclone.standard.seconds > 0)
        std::printf("  files/s first run / rclone (default):      %.2f (goal >= 1.0 for small files)\n",
                    rclone.standard.seconds / first.seconds);
    if (options.rclone && rclone.one.seconds > 0)
        std::printf("  files/s first run / rclone --transfers 1:  %.2f (goal >= 1.5 for small files)\n",
                    rclone.one.seconds / first.seconds);
    std::printf("  vellumix-cli status:                       %.2f s (goal <= 0.3 s)\n", status.seconds);
    std::printf("  peak RSS of the no-change runs:            %.1f MB (goal <= 80 MB at 20,000 files, 250 MB at 100,000)\n",
                unchanged.peakRssKb / 1024.0);
    if (options.bigMb > 0) {
        std::printf("  peak RSS, %lld MB file up / down:          %.1f / %.1f MB (goal < 64 MB)\n", options.bigMb,
                    bigUp.peakRssKb / 1024.0, bigDown.peakRssKb / 1024.0);
        if (bigUp.seconds > 0 && curl.put.seconds > 0)
            std::printf("  large file up, speed / curl PUT:           %.2f (goal >= 0.9)\n", curl.put.seconds / bigUp.seconds);
        if (bigDown.seconds > 0 && curl.get.seconds > 0)
            std::printf("  large file down, speed / curl GET:         %.2f (goal >= 0.9)\n", curl.get.seconds / bigDown.seconds);
        if (bigDown.seconds > 0 && curl.getDurable.seconds > 0)
            std::printf("  large file down, speed / curl GET + sync:  %.2f (the same bytes on disk)\n",
                        curl.getDurable.seconds / bigDown.seconds);
    }
    co_return 0;
}

QCoro::Task<> runAndQuit(Options options)
{
    int code = 1;
    try {
        code = co_await bench(std::move(options));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
    }
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char **argv)
{
    // As the programs measured here do.
    LinuxAllocatorPolicy::returnLargeBlocksAtOnce();
    QCoreApplication application(argc, argv);
    Options options;
    const QStringList args = application.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (arg == u"--files") options.files = next.toInt(), ++i;
        else if (arg == u"--folders") options.folders = next.toInt(), ++i;
        else if (arg == u"--large") options.large = next.toInt(), ++i;
        else if (arg == u"--large-mb") options.largeMb = next.toLongLong(), ++i;
        else if (arg == u"--big-mb") options.bigMb = next.toLongLong(), ++i;
        else if (arg == u"--work") options.work = next, ++i;
        else if (arg == u"--env") options.env = next, ++i;
        else if (arg == u"--repeat") options.repeat = qMax(1, next.toInt()), ++i;
        else if (arg == u"--no-rclone") options.rclone = false;
        else if (arg == u"--cloud-changes") options.cloudChanges = true;
        else if (arg == u"--big-only") options.bigOnly = true;
        else if (arg == u"--big-down") options.bigDown = true;
        else if (arg == u"--email") options.email = next, ++i;
        else if (arg == u"--transfers") options.transfers = next.toInt(), ++i;
        else if (arg == u"--cli") options.cli = next, ++i;
        else if (arg == u"--again") options.again = true;
        else if (arg == u"--unchanged-only") options.unchangedOnly = true;
        else if (arg == u"--index") options.index = next.toInt(), ++i;
        else if (arg == u"--index-again") options.indexAgain = true;
        else if (arg == u"--cli-index") options.cliIndex = next.toInt(), ++i;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(arg));
            return 2;
        }
    }
    if (options.folders <= 0)
        options.folders = 1;
    auto task = runAndQuit(std::move(options));
    return application.exec();
}
