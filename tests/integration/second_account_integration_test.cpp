// Two people on one computer, and a home folder handed over as a sync folder: vellumix-cli as its users run
// it, each command a process of its own, against the dev stack.

#include "support/cli_installation.h"
#include "support/devstack.h"
#include "support/devstack_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace {

const QString password = QStringLiteral("geheim123");

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const boost::json::object &syncOf(const boost::json::object &state)
{
    return state.at("sync").as_object();
}

class SecondAccountIntegrationTest : public DevstackTest {
protected:
    void SetUp() override
    {
        DevstackTest::SetUp();
        if (IsSkipped())
            return;
        m_computer = std::make_unique<CliInstallation>(*m_stack);
    }

    CliRun cli(const QStringList &arguments, const std::optional<QString> &secret = std::nullopt) const
    {
        return m_computer->run(arguments, secret);
    }

    std::unique_ptr<CliInstallation> m_computer;
};

TEST_F(SecondAccountIntegrationTest, EachAccountSynchronisesItsOwnFilesAndGetsItsStateBack)
{
    const QString anna = Devstack::uniqueEmail(QStringLiteral("anna"));
    const QString ben = Devstack::uniqueEmail(QStringLiteral("ben"));
    const QString folder = m_computer->path(QStringLiteral("Dokumente"));
    for (const char *name : {"brief.txt", "Steuer/2026.pdf", "Fotos/urlaub.jpg"})
        writeFile(QDir(folder).filePath(QString::fromUtf8(name)), QByteArray("Inhalt von ") + name);

    ASSERT_EQ(cli({QStringLiteral("register"), QStringLiteral("--email"), anna}, password).exitCode, 0);
    const CliRun annaAdded = cli({QStringLiteral("--json"), QStringLiteral("folders"), QStringLiteral("add"), folder});
    ASSERT_EQ(annaAdded.exitCode, 0) << annaAdded;
    EXPECT_EQ(syncOf(annaAdded.json()).at("lastResult").at("uploaded").as_int64(), 3) << annaAdded;
    ASSERT_EQ(cli({QStringLiteral("logout")}).exitCode, 0);

    // Ben signs up on the same computer: nothing of Anna's is his, and what he adds reaches his cloud.
    ASSERT_EQ(cli({QStringLiteral("register"), QStringLiteral("--email"), ben}, password).exitCode, 0);
    const CliRun bensStart = cli({QStringLiteral("--json"), QStringLiteral("status")});
    const boost::json::object bensState = bensStart.json();
    const auto &fresh = syncOf(bensState);
    EXPECT_TRUE(fresh.at("folders").as_array().empty()) << bensStart;
    EXPECT_TRUE(fresh.at("lastSyncAt").is_null()) << bensStart;
    EXPECT_EQ(fresh.at("lastResult").at("localFiles").as_int64(), 0) << bensStart;
    EXPECT_TRUE(fresh.at("activity").as_array().empty()) << bensStart;
    const CliRun bensSync = cli({QStringLiteral("--json"), QStringLiteral("folders"), QStringLiteral("add"), folder});
    ASSERT_EQ(bensSync.exitCode, 0) << bensSync;
    EXPECT_EQ(syncOf(bensSync.json()).at("lastResult").at("uploaded").as_int64(), 3) << bensSync;
    EXPECT_EQ(syncOf(bensSync.json()).at("usage").at("fileCount").as_int64(), 3) << bensSync;
    ASSERT_EQ(cli({QStringLiteral("logout")}).exitCode, 0);

    // Anna again: her folder, her last run and her file events; her index, so nothing goes up twice.
    ASSERT_EQ(cli({QStringLiteral("login"), QStringLiteral("--email"), anna}, password).exitCode, 0);
    const CliRun annasReturn = cli({QStringLiteral("--json"), QStringLiteral("status")});
    const boost::json::object annasState = annasReturn.json();
    const auto &back = syncOf(annasState);
    ASSERT_EQ(back.at("folders").as_array().size(), 1u) << annasReturn;
    EXPECT_EQ(back.at("folders").as_array()[0].at("path").as_string(), folder.toStdString());
    EXPECT_TRUE(back.at("lastSyncAt").is_string()) << annasReturn;
    EXPECT_EQ(back.at("lastResult").at("uploaded").as_int64(), 3) << annasReturn;
    EXPECT_EQ(back.at("activity").as_array().size(), 3u) << annasReturn;
    const CliRun activity = cli({QStringLiteral("activity")});
    EXPECT_TRUE(activity.out.contains(QStringLiteral("Hochgeladen: Steuer/2026.pdf"))) << activity;
    const CliRun again = cli({QStringLiteral("--json"), QStringLiteral("sync")});
    ASSERT_EQ(again.exitCode, 0) << again;
    EXPECT_EQ(syncOf(again.json()).at("lastResult").at("uploaded").as_int64(), 0) << again;
    EXPECT_EQ(syncOf(again.json()).at("usage").at("fileCount").as_int64(), 3) << again;
}

TEST_F(SecondAccountIntegrationTest, TheHomeFolderAndTheProgramsOwnFoldersAreNeverSynchronised)
{
    ASSERT_EQ(cli({QStringLiteral("register"), QStringLiteral("--email"), Devstack::uniqueEmail(QStringLiteral("heim"))},
                  password)
                  .exitCode,
              0);
    const QString home = m_computer->path(QString());
    const QString dataFolder = m_computer->path(QStringLiteral(".local/share/app.vellumix/Vellumix"));
    ASSERT_TRUE(QFileInfo::exists(dataFolder + QStringLiteral("/preferences.json"))) << "the folder of the stored sign-in";
    struct Case {
        QString folder;
        QString says;
    };
    for (const Case &refused : {Case{home, QStringLiteral("Benutzerordner")},
                                Case{m_computer->path(QStringLiteral(".local")), QStringLiteral("enthält die Daten von Vellumix")},
                                Case{dataFolder + QStringLiteral("/unter"), QStringLiteral("gehört zu den Daten von Vellumix")},
                                Case{QStringLiteral("/"), QStringLiteral("oberste Verzeichnis")}}) {
        const CliRun added = cli({QStringLiteral("folders"), QStringLiteral("add"), refused.folder});
        EXPECT_EQ(added.exitCode, 1) << added;
        EXPECT_TRUE(added.err.contains(refused.says)) << added;
    }
    EXPECT_TRUE(cli({QStringLiteral("--json"), QStringLiteral("status")}).json().at("sync").at("folders").as_array().empty());

    // A home folder that got in through an older version: the run sends the user's files, never the
    // program's own, and writes nothing of the cloud's into the program's folders.
    writeFile(m_computer->path(QStringLiteral("Dokumente/brief.txt")), "Lieber Ben,");
    const CliRun added = cli({QStringLiteral("folders"), QStringLiteral("add"), m_computer->path(QStringLiteral("Dokumente"))});
    ASSERT_EQ(added.exitCode, 0) << added;
    const QString preferencesPath = dataFolder + QStringLiteral("/preferences.json");
    QFile preferences(preferencesPath);
    ASSERT_TRUE(preferences.open(QIODevice::ReadOnly));
    boost::json::object document = boost::json::parse(preferences.readAll().toStdString()).as_object();
    preferences.close();
    const std::string foldersKey = "desktop.vellumix_desktop_sync_folders_v1";
    boost::json::array list = boost::json::parse(std::string(document.at(foldersKey).as_string())).as_array();
    list[0].as_object()["path"] = QDir::cleanPath(home).toStdString();
    document[foldersKey] = boost::json::serialize(list);
    document["desktop.vellumix_desktop_files_v1"] = "[]";
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly | QIODevice::Truncate));
    preferences.write(QByteArray::fromStdString(boost::json::serialize(document)));
    preferences.close();

    const CliRun run = cli({QStringLiteral("--json"), QStringLiteral("sync")});
    ASSERT_EQ(run.exitCode, 0) << run;
    const boost::json::object afterRun = run.json();
    for (const auto &event : syncOf(afterRun).at("activity").as_array()) {
        const std::string path(event.at("path").as_string());
        EXPECT_EQ(path.find("app.vellumix"), std::string::npos) << path;
    }
    const CliRun activity = cli({QStringLiteral("activity")});
    EXPECT_TRUE(activity.out.contains(QStringLiteral("Dokumente/brief.txt"))) << activity;
    // The cloud's "brief.txt" came down into the home folder with the user's usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat downloaded {};
    ASSERT_EQ(::stat(QFile::encodeName(m_computer->path(QStringLiteral("brief.txt"))).constData(), &downloaded), 0);
    EXPECT_EQ(downloaded.st_mode & 0777, 0666 & ~mask);
    EXPECT_FALSE(activity.out.contains(QStringLiteral("preferences.json"))) << activity;
    EXPECT_FALSE(activity.out.contains(QStringLiteral("identity_user.json"))) << activity;
}

} // namespace
