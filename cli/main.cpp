// vellumix-cli: sign in, manage sync folders and synchronise from a terminal, over the same services and
// preferences file as the desktop client.

#include "app/platform_registry.h"
#include "cli_app.h"
#include "cli_command_line.h"
#include "platform/linux/linux_known_folders.h"
#include "preset_folder_picker.h"
#include "utils/detached_tasks.h"

#include <QCoreApplication>
#include <QTimer>

#include <iostream>

namespace {

QCoro::Task<> runAndQuit(CliApp &app)
{
    int code = 1;
    try {
        code = co_await app.run();
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
    }
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char *argv[])
{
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
    registry.setKnownFolders(std::make_unique<LinuxKnownFolders>());
    PresetFolderPicker picker;
    registry.setFolderPicker(&picker);

    CliApp app(line, picker);
    QTimer::singleShot(0, &application, [&app] { DetachedTasks::instance().start(runAndQuit(app), QStringLiteral("vellumix-cli")); });
    return application.exec();
}
