// vellumix-cli: sign in, manage sync folders and synchronise from a terminal, over the same services and
// preferences file as the desktop client.

#include "app/platform_registry.h"
#include "cli_app.h"
#include "cli_command_line.h"
#include "net/qt_http_client.h"
#include "platform/known_folders.h"
#include "platform/platform.h"
#include "preset_folder_picker.h"
#include "termination_signal.h"
#include "utils/detached_tasks.h"
#include "services/failure_message.h"

#include <QCoreApplication>
#include <QTimer>

#include <boost/json/serialize.hpp>

#include <cstdio>
#include <iostream>

#include <unistd.h>

namespace {

// A failure that no service turned into its message (the preferences file unreadable, say): the German
// message on standard error, and with --json both it and the technical text on standard output.
void reportFailure(const std::exception_ptr &failure, bool json)
{
    QString message = FailureMessage::technical(failure).value_or(
        FailureMessage::ownMessage(failure).value_or(FailureMessage::unexpected()));
    if (!json) {
        std::cerr << message.toStdString() << std::endl;
        return;
    }
    boost::json::object report;
    report["errorMessage"] = message.toStdString();
    report["errorDetail"] = FailureMessage::textForm(failure).toStdString();
    std::cout << boost::json::serialize(report) << std::endl;
}

QCoro::Task<> runAndQuit(CliApp &app, bool json)
{
    int code = 1;
    std::exception_ptr failure;
    try {
        code = co_await app.run();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reportFailure(failure, json);
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char *argv[])
{
    Platform::prepareProcess();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vellumix"));
    QCoreApplication::setOrganizationName(QStringLiteral("app.vellumix"));

    const QStringList arguments = application.arguments().mid(1);
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::cout << CliCommandLine::usage().toStdString();
        return 0;
    }
    QString usageError;
    const CliCommandLine line = CliCommandLine::parse(arguments, &usageError);
    if (!usageError.isEmpty()) {
        std::cerr << usageError.toStdString() << "\n\n" << CliCommandLine::usage().toStdString();
        return 2;
    }

    // The same platform parts as the desktop client, except the folder picker, which takes the path given.
    auto &registry = PlatformRegistry::instance();
    registry.setKnownFolders(Platform::knownFolders());
    PresetFolderPicker picker;
    registry.setFolderPicker(&picker);
    auto transport = std::make_unique<QtHttpClient>();
    QtHttpClient &http = *transport;
    registry.setHttpClient(std::move(transport));

    CliApp app(line, picker);
    // SIGINT and SIGTERM wind the command up within moments, whatever a request is doing: with nothing left
    // to wait for, its coroutines end as on any failure, a preferences write under way included.
    TerminationSignal termination;
    QObject::connect(&termination, &TerminationSignal::received, &application, [&app, &http](int signalNumber) {
        app.stop(signalNumber);
        http.cancelAll();
    });
    QTimer::singleShot(0, &application, [&app, json = line.json] {
        DetachedTasks::instance().start(runAndQuit(app, json), QStringLiteral("vellumix-cli"));
    });
    const int code = application.exec();
    // Everything a command stores is on disk before the loop ends. The process-wide services and the
    // transfer thread are not torn down behind it: a transfer cancelled by a signal may still be winding
    // down there, and tearing it down under the statics' destructors is what could crash a clean end.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}
