#pragma once

#include "cli_command_line.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <boost/json/object.hpp>

class PresetFolderPicker;
class VellumixAuthService;
class VellumixDesktopSyncService;
class VellumixUpdateService;

// Runs one command of vellumix-cli over the process-wide services and gives the exit code: 0 on success,
// 1 when the operation left an error message.
class CliApp final {
    Q_DISABLE_COPY_MOVE(CliApp)
public:
    CliApp(CliCommandLine line, PresetFolderPicker &picker);

    QCoro::Task<int> run();

    // Everything the services show, as one JSON object.
    static boost::json::object stateJson();

private:
    QCoro::Task<int> runAccountCommand();
    QCoro::Task<int> runFolderCommand();
    QCoro::Task<int> runSync();
    QCoro::Task<int> runDaemon();
    QCoro::Task<int> runUpdateCheck();
    QCoro::Task<int> reportStatus();
    // The password from standard input or VELLUMIX_PASSWORD; absent when neither gives one.
    std::optional<QString> password() const;
    int finishAuth(bool succeeded);
    int finishSync(const QString &successLine);
    QCoro::Task<> waitWhileSyncing();
    void say(const QString &line) const;
    void complain(const QString &line) const;

    CliCommandLine m_line;
    PresetFolderPicker &m_picker;
};
