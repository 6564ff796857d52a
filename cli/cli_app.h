#pragma once

#include "cli_command_line.h"
#include "models/vellumix_sync_result.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <boost/json/object.hpp>

class PresetFolderPicker;
class VellumixAuthService;
class VellumixDesktopSyncService;
class VellumixUpdateService;

// Runs one command of vellumix-cli over the process-wide services and gives the exit code: 0 on success,
// 1 when the operation left an error message, 3 when `sync` completed but skipped entries it names.
class CliApp final {
    Q_DISABLE_COPY_MOVE(CliApp)
public:
    static constexpr int doneWithNotesCode = 3;

    CliApp(CliCommandLine line, PresetFolderPicker &picker);

    QCoro::Task<int> run();
    // A termination signal: the run in progress is cancelled and the command ends as soon as what it
    // waits for has; it then exits with 128 plus the signal's number, the daemon with 0.
    void stop(int signalNumber);

    // Everything the services show, as one JSON object.
    boost::json::object stateJson() const;

private:
    QCoro::Task<int> runAccountCommand();
    QCoro::Task<int> runFolderCommand();
    QCoro::Task<int> runSync();
    QCoro::Task<int> runDaemon();
    QCoro::Task<int> runUpdateCheck();
    int runAutostart();
    QCoro::Task<int> reportStatus();
    // The newest file events of the signed-in account, newest first.
    int reportActivity();
    QCoro::Task<int> runTransfersCommand();
    QCoro::Task<int> runCloudChangesCommand();
    // The password from standard input or VELLUMIX_PASSWORD; absent when neither gives one.
    std::optional<QString> password() const;
    int finishAuth(bool succeeded);
    int finishSync(const QString &successLine);
    QCoro::Task<> waitWhileSyncing();
    // A path from the command line, relative to the working directory.
    QString argumentPath() const;
    void say(const QString &line) const;
    void complain(const QString &line) const;

    CliCommandLine m_line;
    PresetFolderPicker &m_picker;
    int m_stopSignal = 0;
};
