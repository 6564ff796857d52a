/*
 * Checks when changes in a sync folder lead to a run, and that the inotify watcher reports such
 * changes. The trigger cases feed LocalChangeTrigger from a fake watcher and a clock moved by
 * hand, so run times can be compared exactly. The watcher cases write into a real temporary tree
 * and wait until the expected path or folder count shows up. In both fixtures callbacks fill plain
 * fields, which the cases then read.
 */
#include "support/sync_test_doubles.h"

#include "platform/linux/linux_folder_watcher.h"
#include "services/local_change_trigger.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The trigger is built from watcher and clock and declared after them, so it is destroyed first.
class LocalChangeTriggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LocalChangeTrigger::Actions actions;
        actions.startRun = [this] { runsAt.append(std::chrono::milliseconds(m_base.msecsTo(clock.now()))); };
        actions.watchingUnavailable = [this] { ++unavailableNotices; };
        trigger = std::make_unique<LocalChangeTrigger>(watcher, clock, std::move(actions));
        trigger->watch({QStringLiteral("/home/ada/Vellumix")});
    }

    void advance(std::chrono::milliseconds by) { clock.advance(by); }

    FakeFolderWatcher watcher;
    ManualSyncClock clock;
    std::unique_ptr<LocalChangeTrigger> trigger;
    QList<std::chrono::milliseconds> runsAt;
    int unavailableNotices = 0;

    // Runs are recorded relative to the start of the current case.
    void startCase()
    {
        // The clock keeps running from case to case; moving the base to the present lets each row
        // count from 0.
        runsAt.clear();
        m_base = clock.now();
    }

private:
    // Its initialiser reads clock, so clock has to be declared above it.
    QDateTime m_base = clock.now();
};

TEST_F(LocalChangeTriggerTest, RunsAfterTwoQuietSecondsAndAtTheLatestTenSecondsAfterTheFirstChange)
{
    struct Case {
        const char *name;
        QList<std::chrono::milliseconds> changesAt;
        QList<std::chrono::milliseconds> expectedRuns;
    };
    // Each change restarts the two quiet seconds: the burst's last change at 1500 ms gives a run
    // at 3500 ms. The steady stream never leaves two quiet seconds, so its first run comes at
    // 10000 ms; the change at 10500 ms opens a new wait, and the last one at 11500 ms ends it at
    // 13500 ms.
    const QList<Case> cases{
        {"one change", {0ms}, {2000ms}},
        {"a burst is one run", {0ms, 300ms, 900ms, 1500ms}, {3500ms}},
        {"a steady stream still runs", {0ms, 1000ms, 2000ms, 3000ms, 4000ms, 5000ms, 6000ms, 7000ms, 8000ms, 9000ms,
                                         10500ms, 11500ms},
         {10000ms, 13500ms}},
        {"two bursts apart are two runs", {0ms, 5000ms}, {2000ms, 7000ms}},
    };
    for (const Case &c : cases) {
        startCase();
        std::chrono::milliseconds now{0};
        for (const auto at : c.changesAt) {
            // The table holds times from the start of the case, while advance takes a step: from
            // 300 ms to 900 ms it moves by 600 ms.
            advance(at - now);
            now = at;
            watcher.change(QStringLiteral("/home/ada/Vellumix/brief.txt"));
        }
        // Longer than the ten-second limit, so a run still waiting fires here and does not leak
        // into the next case.
        advance(20000ms);
        EXPECT_EQ(runsAt, c.expectedRuns) << c.name;
    }
}

TEST_F(LocalChangeTriggerTest, TheEngineOwnWritesStartNoRunButAUserChangeDuringARunDoes)
{
    trigger->runStarted();
    trigger->noteEngineWrite(QStringLiteral("/home/ada/Vellumix/Berichte/2024/q1.pdf"));
    // Just q1.pdf was noted, yet its parent folders and the .part file beside it must not count as
    // user changes either.
    for (const char *path : {"/home/ada/Vellumix/Berichte", "/home/ada/Vellumix/Berichte/2024",
                             "/home/ada/Vellumix/Berichte/2024/.vellumix-00ab12cd34ef5678.part", "/home/ada/Vellumix/Berichte/2024/q1.pdf"})
        watcher.change(QString::fromLatin1(path));
    trigger->runFinished();
    // Events of the run's last download may still arrive after it ended.
    advance(1000ms);
    // One second after the run ended, a change to the noted file still counts as the engine's own.
    // The ten seconds that follow would bring out a waiting run.
    watcher.change(QStringLiteral("/home/ada/Vellumix/Berichte/2024/q1.pdf"));
    advance(10000ms);
    EXPECT_TRUE(runsAt.isEmpty());

    trigger->runStarted();
    watcher.change(QStringLiteral("/home/ada/Vellumix/notiz.txt"));
    // Five seconds exceed the quiet time, so it is the run in progress that holds the change back.
    // It is kept, not dropped, and leads to a run once this one has finished.
    advance(5000ms);
    EXPECT_TRUE(runsAt.isEmpty()) << "no run is started while one is in progress";
    trigger->runFinished();
    advance(2000ms);
    EXPECT_EQ(runsAt.size(), 1);

    // Well after the run, the downloaded file is the user's again.
    advance(5000ms);
    watcher.change(QStringLiteral("/home/ada/Vellumix/Berichte/2024/q1.pdf"));
    advance(2000ms);
    EXPECT_EQ(runsAt.size(), 2);
}

TEST_F(LocalChangeTriggerTest, AnExhaustedWatchLimitIsReportedOnceAndStopsWatching)
{
    watcher.exhaust();
    EXPECT_FALSE(trigger->isWatching());
    // Neither a new call to watch nor a second exhausted limit may bring a second notice.
    trigger->watch({QStringLiteral("/home/ada/Vellumix")});
    watcher.exhaust();
    EXPECT_EQ(unavailableNotices, 1);
    watcher.change(QStringLiteral("/home/ada/Vellumix/brief.txt"));
    advance(3000ms);
    EXPECT_TRUE(runsAt.isEmpty());
}

// The real inotify watcher over a real tree.
class LinuxFolderWatcherTest : public ::testing::Test {
protected:
    void write(const QString &relative)
    {
        QFile file(m_root.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    // qWaitFor keeps the event loop running, which lets the handlers fill `changed`. The list
    // grows over the whole test, so a path reported earlier answers at once unless the list is
    // cleared.
    bool waitFor(const QString &relative)
    {
        const QString path = m_root.filePath(relative);
        return QTest::qWaitFor([&] { return changed.contains(path); }, 5000);
    }

    FolderWatcher::Handlers handlers()
    {
        return {[this](const QString &path) { changed.append(path); }, [this] { ++limits; }};
    }

    QTemporaryDir m_root;
    QStringList changed;
    int limits = 0;
};

TEST_F(LinuxFolderWatcherTest, ReportsChangesInNestedAndNewlyCreatedFolders)
{
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("a/b/c")));
    LinuxFolderWatcher watcher;
    watcher.watch({m_root.path()}, handlers());
    // The four are the root, a, a/b and a/b/c. Waiting for them matters, since a write before the
    // watches stand could go unseen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.watchedFolders() == 4; }, 5000));

    write(QStringLiteral("a/b/c/tief.txt"));
    EXPECT_TRUE(waitFor(QStringLiteral("a/b/c/tief.txt"))) << changed.join(u'\n').toStdString();

    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("neu")));
    ASSERT_TRUE(waitFor(QStringLiteral("neu")));
    write(QStringLiteral("neu/datei.txt"));
    EXPECT_TRUE(waitFor(QStringLiteral("neu/datei.txt"))) << changed.join(u'\n').toStdString();

    // Reading is no change: the engine reads every file it hashes or uploads.
    changed.clear();
    QFile read(m_root.filePath(QStringLiteral("a/b/c/tief.txt")));
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    read.readAll();
    read.close();
    // Silence can only be shown by giving a stray event time to arrive.
    QTest::qWait(200);
    EXPECT_TRUE(changed.isEmpty()) << changed.join(u'\n').toStdString();

    watcher.stop();
    write(QStringLiteral("a/nach-stop.txt"));
    QTest::qWait(200);
    EXPECT_FALSE(changed.contains(m_root.filePath(QStringLiteral("a/nach-stop.txt"))));
    EXPECT_EQ(watcher.watchedFolders(), 0);
}

TEST_F(LinuxFolderWatcherTest, ASyncFolderChosenThroughALinkIsWatchedButLinksInsideAreNot)
{
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("echt/unter")));
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("draussen")));
    ASSERT_TRUE(QFile::link(m_root.filePath(QStringLiteral("echt")), m_root.filePath(QStringLiteral("verknuepft"))));
    ASSERT_TRUE(QFile::link(m_root.filePath(QStringLiteral("draussen")), m_root.filePath(QStringLiteral("echt/nach-draussen"))));
    LinuxFolderWatcher watcher;
    watcher.watch({m_root.filePath(QStringLiteral("verknuepft"))}, handlers());
    // The two are the chosen folder and its subfolder "unter"; following the inner link to
    // "draussen" would make a third.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.watchedFolders() == 2; }, 5000));

    write(QStringLiteral("echt/brief.txt"));
    // The file is written through the real folder but reported below the link, the path under
    // which the folder was chosen.
    EXPECT_TRUE(waitFor(QStringLiteral("verknuepft/brief.txt"))) << changed.join(u'\n').toStdString();
    write(QStringLiteral("echt/unter/tief.txt"));
    EXPECT_TRUE(waitFor(QStringLiteral("verknuepft/unter/tief.txt"))) << changed.join(u'\n').toStdString();
}

TEST_F(LinuxFolderWatcherTest, ReachingTheWatchLimitReleasesEveryWatchAndSaysSo)
{
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("a/b")));
    LinuxFolderWatcher watcher(4);
    watcher.watch({m_root.path()}, handlers());
    // The root, a and a/b take three of the four allowed watches; x and x/y would make five.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.watchedFolders() == 3; }, 5000));

    // The fifth folder arrives while watching: over the limit.
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("x/y")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return limits == 1; }, 5000));
    EXPECT_EQ(watcher.watchedFolders(), 0);

    // A tree too large from the start is refused the same way.
    LinuxFolderWatcher small(2);
    small.watch({m_root.path()}, handlers());
    // Both watchers count into the same field, so 2 means one report from each.
    EXPECT_TRUE(QTest::qWaitFor([&] { return limits == 2; }, 5000));
    EXPECT_EQ(small.watchedFolders(), 0);
}

} // namespace
