// What watching the sync folders costs and gains:
//   watch_bench [--folders 1000] [--latency 10] [--env FILE]
// First the memory of watching a tree of --folders folders with the inotify watcher: this process's heap,
// and the kernel's watch objects as /proc/slabinfo counts them (when readable). Then, with a running dev
// stack (the env file devstack/start writes), the time from writing a new file into the folder of a running
// `vellumix-cli daemon` until the file is in the cloud listing, --latency times, and their median.

#include "platform/linux/linux_folder_watcher.h"
#include "support/account_installation.h"
#include "support/devstack.h"
#include "support/async.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include <malloc.h>

namespace {

// Splits each line at its first equals sign, so A=b=c gives the key A and the value b=c. Comment
// lines, lines without an equals sign (-1) and lines with an empty key (0) are dropped, quotes
// stay part of the value, and the last of several equal keys wins. A file that cannot be opened
// gives an empty hash, which main() reports as no dev stack.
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

// Bytes in the blocks malloc has handed out and not got back. Blocks that malloc maps on their own
// are counted in another field (hblkhd), so a single very large allocation does not show here.
qint64 heapBytes()
{
    return qint64(mallinfo2().uordblks);
}

// Bytes of the kernel's inotify watch objects, or -1 when /proc/slabinfo cannot be read.
qint64 kernelWatchBytes()
{
    QFile slab(QStringLiteral("/proc/slabinfo"));
    if (!slab.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : slab.readAll().split('\n')) {
        // The trailing space makes the whole name match, not just a prefix of it. When no line
        // matches, the result is -1 as well.
        if (!line.startsWith("inotify_inode_mark "))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        return fields.value(1).toLongLong() * fields.value(3).toLongLong(); // active objects × object size
    }
    return -1;
}

// The baselines are taken after the tree is made and before the watcher is constructed, so the
// difference holds the watcher's own allocations but not those of making the folders.
void measureMemory(int folders)
{
    // Folders of two levels, the root's children counted too: exactly `folders` folders below the root.
    QTemporaryDir root;
    int made = 0;
    // Each top folder brings up to 49 children, 50 folders in all: 1000 folders are 20 full
    // groups, and 60 are one full group plus a top folder with 9 children. The check of made in
    // both loops stops at the exact number.
    for (int a = 0; made < folders; ++a) {
        const QString top = root.filePath(QStringLiteral("ordner-%1").arg(a));
        QDir().mkpath(top);
        ++made;
        for (int b = 0; b < 49 && made < folders; ++b, ++made)
            QDir().mkpath(QDir(top).filePath(QStringLiteral("teil-%1").arg(b)));
    }
    const qint64 heapBefore = heapBytes();
    const qint64 kernelBefore = kernelWatchBytes();
    LinuxFolderWatcher watcher;
    QElapsedTimer clock;
    clock.start();
    watcher.watch({root.path()}, {[](const QString &) {}, [] {}});
    // The watcher counts the root too, so 1000 made folders are complete at 1001, hence greater
    // than and not equal. After a timeout the figures are still printed, divided by the folders
    // watched so far.
    if (!QTest::qWaitFor([&] { return watcher.watchedFolders() > made; }, 60000))
        std::fprintf(stderr, "the watcher did not watch every folder within a minute\n");
    const qint64 ms = clock.elapsed();
    const qint64 heap = heapBytes() - heapBefore;
    const qint64 kernelAfter = kernelWatchBytes();
    std::printf("watching %lld folders (the root and %d below it) took %lld ms\n", qint64(watcher.watchedFolders()), made, ms);
    std::printf("  heap of this process: %+lld bytes (%.0f bytes per folder)\n", heap,
                double(heap) / double(watcher.watchedFolders()));
    if (kernelBefore >= 0)
        std::printf("  kernel inotify marks: %+lld bytes (%.0f bytes per folder; other processes' watches count too)\n",
                    kernelAfter - kernelBefore, double(kernelAfter - kernelBefore) / double(watcher.watchedFolders()));
    else
        std::printf("  kernel inotify marks: /proc/slabinfo not readable\n");
}

// Registers a fresh account, connects a folder and starts the daemon on it, then times each new
// file from a second installation signed in to the same account. repeat must be at least 1,
// because the summary reads the first and last time; main() returns earlier for 0 or less. Returns
// 1 when a setup step or the sign-in fails.
int measureLatency(int repeat, const QHash<QString, QString> &env)
{
    // Declared before the daemon's QProcess, so on every return the process object is destroyed,
    // which kills a daemon still running, before the home folder is deleted under it.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Inserted after the private home paths, so an entry of the env file wins over them; the
    // password below is inserted later still and wins over the file.
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        environment.insert(it.key(), it.value());
    const QString email = Devstack::uniqueEmail(QStringLiteral("watch"));
    const QString password = QStringLiteral("geheim123");
    environment.insert(QStringLiteral("VELLUMIX_PASSWORD"), password);
    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vellumix-cli"));
    const QString folder = home.filePath(QStringLiteral("Vellumix"));
    for (const QStringList &arguments : {QStringList{QStringLiteral("register"), QStringLiteral("--email"), email},
                                         QStringList{QStringLiteral("folders"), QStringLiteral("add"), folder}}) {
        QProcess step;
        step.setProcessEnvironment(environment);
        step.start(cli, arguments);
        // waitForFinished() is also false when the program could not be started, so that case ends
        // here too.
        if (!step.waitForFinished(120000) || step.exitCode() != 0) {
            std::fprintf(stderr, "vellumix-cli %s failed: %s\n", qPrintable(arguments.join(u' ')),
                         step.readAllStandardError().constData());
            return 1;
        }
    }
    QProcess daemon;
    daemon.setProcessEnvironment(environment);
    daemon.start(cli, {QStringLiteral("daemon")});
    QString said;
    // The output is collected in said, so the phrase is found even when it arrives in two reads.
    // The daemon prints it on stdout after a run without error or notice.
    if (!QTest::qWaitFor([&] { return (said += QString::fromUtf8(daemon.readAllStandardOutput())).contains(u" in der Cloud"); },
                         60000))
        std::fprintf(stderr, "the daemon's first run did not end within a minute\n");

    QTemporaryDir viewerData;
    // The viewer lives in this process and not in a child, so these values go into the process's
    // own environment, before the viewer is constructed.
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", env.value(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST")).toUtf8());
    qputenv("VELLUMIX_FIREBASE_OPTIONS", env.value(QStringLiteral("VELLUMIX_FIREBASE_OPTIONS")).toUtf8());
    AccountInstallation viewer(viewerData.path(), env.value(QStringLiteral("VELLUMIX_SERVICE_BASE_URL")));
    await(viewer.auth.initialize());
    if (!await(viewer.auth.signInWithEmailPassword(email, password))) {
        std::fprintf(stderr, "sign-in of the viewer failed\n");
        return 1;
    }
    QList<qint64> times;
    for (int i = 0; i < repeat; ++i) {
        const QString relative = QStringLiteral("messung-%1.txt").arg(i);
        QElapsedTimer clock;
        // Started before the file is created, so the time includes the write itself. It also
        // includes the last listing and up to about 50 ms of waiting between two listings, which
        // limits how fine the result can be.
        clock.start();
        QFile file(QDir(folder).filePath(relative));
        file.open(QIODevice::WriteOnly);
        file.write("gemessen\n");
        file.close();
        bool listed = false;
        while (!listed && clock.elapsed() < 60000) {
            for (const auto &entry : await(viewer.cloud.listCloudFiles()))
                if (entry.relativePath == relative)
                    listed = true;
            if (!listed)
                QTest::qWait(50);
        }
        // -1 marks a file that was not listed within a minute.
        times.append(listed ? clock.elapsed() : -1);
        std::printf("write %d: %lld ms until listed\n", i + 1, times.last());
        // Apart enough that each write is a burst of its own.
        QTest::qWait(3000);
    }
    daemon.terminate();
    daemon.waitForFinished(30000);
    std::sort(times.begin(), times.end());
    // With 10 sorted times the median is the mean of those at index 4 and 5; with 9 it is the one
    // at index 4.
    const qint64 median = times.size() % 2 ? times.at(times.size() / 2)
                                           : (times.at(times.size() / 2 - 1) + times.at(times.size() / 2)) / 2;
    std::printf("median of %lld writes: %lld ms (min %lld, max %lld)\n", qint64(times.size()), median, times.first(),
                times.last());
    return 0;
}

} // namespace

// Exit code 2 stands for a wrong option or no dev stack, 1 for a failed latency measurement. An
// option without a value reads as an empty string, so a final --latency counts as 0 and only the
// memory is measured.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int folders = 1000;
    int latency = 10;
    QString envFile = QStringLiteral(VELLUMIX_SOURCE_DIR "/devstack/.state/devstack.env");
    const QStringList args = application.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == u"--folders") folders = next.toInt(), ++i;
        else if (args[i] == u"--latency") latency = next.toInt(), ++i;
        else if (args[i] == u"--env") envFile = next, ++i;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    measureMemory(folders);
    if (latency <= 0)
        return 0;
    const auto env = readEnvFile(envFile);
    if (env.value(QStringLiteral("VELLUMIX_SERVICE_BASE_URL")).isEmpty()) {
        std::fprintf(stderr, "no dev stack: %s not found (start one with devstack/start --daemon)\n", qPrintable(envFile));
        return 2;
    }
    return measureLatency(latency, env);
}
