// Two real vellumix-cli devices of one account against the dev stack: with changes from the cloud taken
// over, an edit travels from one to the other; with the setting off or on, an edit on both keeps both.

#include "support/cli_installation.h"
#include "support/devstack.h"
#include "support/devstack_test.h"
#include "support/folder_snapshot.h"
#include "support/test_files.h"

#include <QDir>

#include <boost/json/array.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString password = QStringLiteral("geheim123");

class TwoDevicesIntegrationTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        if (IsSkipped())
            return;
        const QString email = Devstack::uniqueEmail(QStringLiteral("devices"));
        m_a = std::make_unique<CliInstallation>(*m_stack);
        m_b = std::make_unique<CliInstallation>(*m_stack);
        ASSERT_EQ(ok(*m_a, {"register", "--email", email}, password).exitCode, 0);
        ASSERT_EQ(ok(*m_b, {"login", "--email", email}, password).exitCode, 0);
        ASSERT_EQ(ok(*m_a, {"folders", "add", folderA()}).exitCode, 0);
        ASSERT_EQ(ok(*m_b, {"folders", "add", folderB()}).exitCode, 0);
    }

    static CliRun ok(const CliInstallation &device, const QStringList &arguments,
                     const std::optional<QString> &secret = std::nullopt)
    {
        CliRun run = device.run(arguments, secret);
        EXPECT_EQ(run.exitCode, 0) << arguments.join(u' ').toStdString() << "\n" << run;
        return run;
    }

    QString folderA() const { return m_a->path(QStringLiteral("Vellumix")); }
    QString folderB() const { return m_b->path(QStringLiteral("Dokumente/Vellumix")); }

    std::unique_ptr<CliInstallation> m_a;
    std::unique_ptr<CliInstallation> m_b;
};

TEST_F(TwoDevicesIntegrationTest, AnEditTravelsAndAnEditOnBothKeepsBothVersionsOnBoth)
{
    writeFile(folderA() + "/Berichte/plan.txt", "Fassung 1\n");
    ok(*m_a, {"sync"});
    ok(*m_b, {"sync"});
    EXPECT_EQ(folderSnapshot(folderB()), folderSnapshot(folderA()));

    for (const CliInstallation *device : {m_a.get(), m_b.get()}) {
        EXPECT_TRUE(ok(*device, {"cloud-changes", "status"}).out.contains("übernehmen: aus"));
        EXPECT_TRUE(ok(*device, {"cloud-changes", "on"}).out.contains("übernehmen: an"));
        // The first run with the setting on records what the cloud holds.
        ok(*device, {"sync"});
    }

    // Edited on A: B takes A's bytes over its unchanged copy.
    writeFile(folderA() + "/Berichte/plan.txt", "Fassung 2 von A, etwas länger\n");
    ok(*m_a, {"sync"});
    const CliRun takenOver = ok(*m_b, {"--json", "sync"});
    EXPECT_EQ(takenOver.json().at("sync").at("lastResult").at("downloaded").as_int64(), 1) << takenOver;
    EXPECT_EQ(folderSnapshot(folderB()), folderSnapshot(folderA()));

    // Edited on both: A's goes up first, B keeps it beside its own, and both end with both.
    writeFile(folderA() + "/Berichte/plan.txt", "Fassung 3 von A\n");
    writeFile(folderB() + "/Berichte/plan.txt", "Fassung 3 von B, die längere\n");
    ok(*m_a, {"sync"});
    const CliRun conflicted = ok(*m_b, {"--json", "sync"});
    ok(*m_a, {"sync"});

    const auto onA = folderSnapshot(folderA());
    const auto onB = folderSnapshot(folderB());
    EXPECT_EQ(onA, onB);
    EXPECT_EQ(onB.value("Berichte/plan.txt"), QByteArray("Fassung 3 von B, die längere\n"));
    QStringList copies;
    for (auto it = onB.cbegin(); it != onB.cend(); ++it)
        if (it.value() == "Fassung 3 von A\n")
            copies.append(it.key());
    ASSERT_EQ(copies.size(), 1) << QStringList(onB.keys()).join(", ").toStdString();
    EXPECT_TRUE(copies[0].startsWith("Berichte/plan (Konflikt ")) << copies[0].toStdString();

    const boost::json::object state = conflicted.json();
    const boost::json::object &sync = state.at("sync").as_object();
    EXPECT_EQ(sync.at("lastResult").at("conflictCopies").as_int64(), 1) << conflicted;
    const auto &named = sync.at("conflictCopies").as_array();
    ASSERT_EQ(named.size(), 1u) << conflicted;
    EXPECT_EQ(QString::fromStdString(std::string(named[0].at("cloudPath").as_string())), copies[0]);
    EXPECT_EQ(QString::fromStdString(std::string(named[0].at("folder").as_string())),
              QDir::toNativeSeparators(folderB() + "/Berichte"));

    // Once more the other way round, as a user reads it.
    writeFile(folderB() + "/Berichte/plan.txt", "Fassung 4 von B\n");
    writeFile(folderA() + "/Berichte/plan.txt", "Fassung 4 von A, die längere\n");
    ok(*m_b, {"sync"});
    const CliRun told = ok(*m_a, {"sync"});
    EXPECT_TRUE(told.out.contains("1 Konfliktkopie angelegt")) << told;
    EXPECT_TRUE(told.out.contains(QDir::toNativeSeparators(folderA() + "/Berichte/plan (Konflikt "))) << told;
    ok(*m_b, {"sync"});
    EXPECT_EQ(folderSnapshot(folderA()), folderSnapshot(folderB()));
}

// The names of the conflict copies in `files` that hold `bytes`.
QStringList conflictCopiesOf(const QMap<QString, QByteArray> &files, const QByteArray &bytes)
{
    QStringList copies;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (it.key().contains(QStringLiteral(" (Konflikt ")) && it.value() == bytes)
            copies.append(it.key());
    return copies;
}

// By default local content wins the name, yet the other device's version stays, as a conflict copy; the
// same in the first run after switching cloud changes on, for edits made before it.
TEST_F(TwoDevicesIntegrationTest, AnEditOnBothKeepsTheOtherVersionWithTheSettingOffAndRightAfterSwitchingOn)
{
    writeFile(folderA() + "/plan.txt", "v1\n");
    ok(*m_a, {"sync"});
    ok(*m_b, {"sync"});

    writeFile(folderB() + "/plan.txt", "v3 von B\n");
    ok(*m_b, {"sync"});
    writeFile(folderA() + "/plan.txt", "v2 von A\n");
    const CliRun edited = ok(*m_a, {"sync"});
    EXPECT_TRUE(edited.out.contains("1 Konfliktkopie angelegt")) << edited;
    const auto onA = folderSnapshot(folderA());
    EXPECT_EQ(onA.value("plan.txt"), QByteArray("v2 von A\n"));
    EXPECT_EQ(conflictCopiesOf(onA, "v3 von B\n").size(), 1) << QStringList(onA.keys()).join(", ").toStdString();
    // B's unchanged file keeps its name locally; A's version is the cloud's, B's is beside it there too.
    ok(*m_b, {"sync"});
    const auto onB = folderSnapshot(folderB());
    EXPECT_EQ(onB.value("plan.txt"), QByteArray("v3 von B\n"));
    EXPECT_EQ(conflictCopiesOf(onB, "v3 von B\n").size(), 1);

    for (const CliRun &run : {ok(*m_a, {"cloud-changes", "on"}), ok(*m_b, {"cloud-changes", "on"})})
        EXPECT_TRUE(run.out.contains("übernehmen: an")) << run;
    writeFile(folderA() + "/plan.txt", "v4 von A\n");
    writeFile(folderB() + "/plan.txt", "v4 von B\n");
    ok(*m_a, {"sync"});
    const CliRun switchedOn = ok(*m_b, {"sync"});
    EXPECT_TRUE(switchedOn.out.contains("1 Konfliktkopie angelegt")) << switchedOn;
    ok(*m_a, {"sync"});
    const auto endA = folderSnapshot(folderA());
    EXPECT_EQ(endA, folderSnapshot(folderB()));
    EXPECT_EQ(endA.value("plan.txt"), QByteArray("v4 von B\n"));
    EXPECT_EQ(conflictCopiesOf(endA, "v4 von A\n").size(), 1) << QStringList(endA.keys()).join(", ").toStdString();
}

} // namespace
