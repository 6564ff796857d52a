/*
 * Carries out one vellumix-cli command and turns its outcome into an exit code and either German
 * text or, in JSON mode, one state object on stdout. run() restores the session, then initializes
 * the sync service, and only then hands over to the method for the command. These methods work on
 * the shared services and mostly learn the outcome by reading the services' messages afterwards,
 * so a running synchronisation has to be waited for before its result is judged. stop() records a
 * signal and cancels the file store's run; the waiting coroutines notice this by polling.
 */
#include "cli_app.h"

#include "app/service_accessors.h"
#include "preset_folder_picker.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_autostart_service.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_file_store.h"
#include "services/run_history.h"
#include "services/vellumix_update_service.h"
#include "sync_progress_line.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace {

// Only an absent text becomes null; an empty one stays an empty string, so a reader of the JSON
// can tell them apart.
boost::json::value textOrNull(const std::optional<QString> &text)
{
    if (!text)
        return nullptr;
    return boost::json::string(text->toStdString());
}


std::string str(const QString &text)
{
    return text.toStdString();
}

// For people only: the JSON state writes its times in ISO format with milliseconds instead.
QString localTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// Failed leaves the switch and shares the final return, so a value outside the enum would read as
// failed too and never as a success.
QString outcomeText(RunHistory::Outcome::Kind kind)
{
    switch (kind) {
    case RunHistory::Outcome::Kind::Done:
        return QStringLiteral("erfolgreich");
    case RunHistory::Outcome::Kind::DoneWithNotes:
        return QStringLiteral("mit Hinweisen");
    case RunHistory::Outcome::Kind::Failed:
        break;
    }
    return QStringLiteral("fehlgeschlagen");
}

// The JSON counterpart of outcomeText(). Programs that read the state compare these words, so
// changing one breaks them even though the text output stays the same.
std::string outcomeName(RunHistory::Outcome::Kind kind)
{
    switch (kind) {
    case RunHistory::Outcome::Kind::Done:
        return "done";
    case RunHistory::Outcome::Kind::DoneWithNotes:
        return "notes";
    case RunHistory::Outcome::Kind::Failed:
        break;
    }
    return "failed";
}

} // namespace

CliApp::CliApp(CliCommandLine line, PresetFolderPicker &picker) : m_line(std::move(line)), m_picker(picker) {}

// Silent in JSON mode, so that stdout holds nothing but the state object. Each line is flushed at
// once, which lets a program reading the daemon through a pipe see it without delay.
void CliApp::say(const QString &line) const
{
    if (!m_line.json)
        std::cout << line.toStdString() << std::endl;
}

// Silent in JSON mode like say(); a caller then has the exit code and the message fields of the
// state to go on.
void CliApp::complain(const QString &line) const
{
    if (!m_line.json)
        std::cerr << line.toStdString() << std::endl;
}

// Collects what the services hold at this moment and starts no refresh of its own. run() calls it
// after the command, so the figures are those the command left behind.
boost::json::object CliApp::stateJson() const
{
    auto &auth = vellumixAuthService();
    auto &sync = vellumixDesktopSyncService();
    auto &update = vellumixUpdateService();
    boost::json::object account;
    account["signedIn"] = auth.hasCurrentUser();
    account["label"] = str(auth.accountLabel());
    // Null both when nobody is signed in and when the account has no email; signedIn tells the two
    // apart.
    account["email"] = auth.currentUser() ? textOrNull(auth.currentUser()->email) : boost::json::value(nullptr);
    account["errorMessage"] = textOrNull(auth.errorMessage());
    account["infoMessage"] = textOrNull(auth.infoMessage());
    account["errorDetail"] = textOrNull(auth.errorDetail());

    boost::json::array folders;
    for (const auto &folder : sync.folders()) {
        boost::json::object entry;
        entry["path"] = str(folder.path());
        entry["cloudPrefix"] = str(folder.cloudPrefix());
        folders.push_back(std::move(entry));
    }
    boost::json::object usage;
    usage["usedBytes"] = sync.usage().usedBytes;
    usage["storageBytes"] = sync.usage().storageBytes;
    usage["fileCount"] = sync.usage().fileCount;
    boost::json::object last;
    const VellumixSyncResult result = sync.lastResult();
    last["localFiles"] = result.localFiles;
    last["uploaded"] = result.uploaded;
    last["downloaded"] = result.downloaded;
    last["cloudFiles"] = result.cloudFiles;
    last["conflictCopies"] = result.conflictCopies;

    boost::json::object syncState;
    syncState["status"] = str(sync.statusLabel());
    syncState["enabled"] = sync.syncEnabled();
    syncState["isSyncing"] = sync.isSyncing();
    syncState["folders"] = std::move(folders);
    syncState["usage"] = std::move(usage);
    syncState["lastResult"] = std::move(last);
    syncState["lastSyncAt"] = sync.lastSyncAt() ? boost::json::value(str(sync.lastSyncAt()->toString(Qt::ISODateWithMs)))
                                           : boost::json::value(nullptr);
    syncState["errorMessage"] = textOrNull(sync.errorMessage());
    syncState["runNotice"] = textOrNull(sync.runNotice());
    if (const std::optional<RunHistory::Outcome> &outcome = sync.history().lastOutcome()) {
        // A new object that hides the outer one of the same name, whose content was already moved
        // into lastResult above.
        boost::json::object last;
        last["kind"] = outcomeName(outcome->kind);
        last["message"] = str(outcome->message);
        last["at"] = str(outcome->at.toString(Qt::ISODateWithMs));
        syncState["lastOutcome"] = std::move(last);
    } else {
        syncState["lastOutcome"] = nullptr;
    }
    boost::json::array missing;
    for (const QString &path : sync.missingInCloud())
        missing.emplace_back(str(path));
    syncState["missingInCloud"] = std::move(missing);
    syncState["watchesFolders"] = sync.watchesFolders();
    syncState["autostart"] = vellumixAutostartService().isEnabled();
    syncState["errorDetail"] = textOrNull(sync.errorDetail());
    syncState["transferLimit"] = vellumixFileStore().transferLimit();
    syncState["cloudChanges"] = sync.takesCloudChanges();
    boost::json::array conflictCopies;
    for (const VellumixFile &copy : vellumixFileStore().lastRunConflictCopies()) {
        const QFileInfo file(copy.localPath);
        boost::json::object entry;
        entry["name"] = str(file.fileName());
        entry["folder"] = str(QDir::toNativeSeparators(file.path()));
        entry["cloudPath"] = str(copy.relativePath);
        conflictCopies.push_back(std::move(entry));
    }
    syncState["conflictCopies"] = std::move(conflictCopies);
    boost::json::array activity;
    for (const VellumixFileEvent &event : sync.history().events()) {
        boost::json::object entry;
        entry["kind"] = str(RunHistory::kindName(event.kind));
        entry["path"] = str(event.path);
        // Events hold a missing reason as an empty string; it goes out as null, like the other
        // absent texts.
        entry["reason"] = textOrNull(event.reason.isEmpty() ? std::nullopt : std::optional(event.reason));
        entry["at"] = str(event.at.toString(Qt::ISODateWithMs));
        activity.push_back(std::move(entry));
    }
    syncState["activity"] = std::move(activity);

    boost::json::object updateState;
    if (const auto &release = update.latestRelease()) {
        boost::json::object latest;
        latest["version"] = str(release->version);
        latest["label"] = str(release->label);
        latest["updateAvailable"] = release->updateAvailable;
        latest["mandatory"] = release->mandatory;
        latest["isDismissed"] = release->isDismissed;
        latest["downloadUrl"] = str(release->downloadUrl);
        updateState["latestRelease"] = std::move(latest);
    } else {
        updateState["latestRelease"] = nullptr;
    }
    // Comes from the program itself and not from a release, so it is there even when latestRelease
    // is null.
    updateState["installedVersion"] = str(VellumixUpdateService::installedVersion());

    boost::json::object state;
    state["account"] = std::move(account);
    state["sync"] = std::move(syncState);
    state["update"] = std::move(updateState);
    return state;
}

// Resolves a relative argument against the current directory: Fotos typed in /home/work becomes
// /home/work/Fotos, while an absolute path stays as it is. Dots such as .. are not resolved and
// the path need not exist. There must be at least one argument, so callers for which it is
// optional check that first.
QString CliApp::argumentPath() const
{
    return QDir::current().absoluteFilePath(m_line.arguments.first());
}

// Prepares the services, dispatches the command and then adjusts its code in a fixed order: first
// for a session lost on the way, then for a stop signal, which therefore has the last word. The
// JSON state is printed after that, whether the command succeeded or not.
QCoro::Task<int> CliApp::run()
{
    // A command that synchronises needs the index first: it is read while the session is refreshed.
    if (m_line.command == u"sync" || m_line.command == u"daemon")
        vellumixFileStore().prepareIndex();
    // A single command keeps the stored cloud session; the service's refusal of it renews it when needed.
    // Storing a renewed one would rewrite the whole preferences file, tens of MB with a large index. The
    // daemon runs for days and starts as the application does.
    const auto session = m_line.command == u"daemon" ? VellumixAuthService::SessionAtStart::Renew
                                                      : VellumixAuthService::SessionAtStart::KeepStored;
    co_await vellumixAuthService().initialize(session);
    co_await vellumixDesktopSyncService().initialize();
    int code = 0;
    const QString &command = m_line.command;
    // Why nobody is signed in (the account disabled, the stored sign-in unreadable, ...) comes before what
    // a command then says; the account commands say it themselves or start anew.
    const bool accountCommand = command == u"login" || command == u"register" || command == u"reset-password"
        || command == u"logout";
    // Remembered before the command runs, because only a session that existed here can have been
    // ended on the way. Without it, a command started with nobody signed in would look the same as
    // one whose session was ended.
    const bool signedInAtStart = vellumixAuthService().hasCurrentUser();
    if (const auto &auth = vellumixAuthService(); !accountCommand && !signedInAtStart && auth.errorMessage())
        complain(*auth.errorMessage());
    // Whatever is not named in this chain ends in runAccountCommand(), so a new command needs a
    // branch here or it is taken for an account command.
    if (command == u"folders")
        code = co_await runFolderCommand();
    else if (command == u"sync")
        code = co_await runSync();
    else if (command == u"daemon")
        code = co_await runDaemon();
    else if (command == u"update-check")
        code = co_await runUpdateCheck();
    else if (command == u"autostart")
        code = runAutostart();
    else if (command == u"status")
        code = co_await reportStatus();
    else if (command == u"transfers")
        code = co_await runTransfersCommand();
    else if (command == u"cloud-changes")
        code = co_await runCloudChangesCommand();
    else if (command == u"activity")
        code = reportActivity();
    else
        code = co_await runAccountCommand();
    // The service ended the session while the command ran (the account was deleted, disabled or reset): the
    // command did not do what it was for, and the user hears why. The daemon has said why it ended.
    if (const auto &auth = vellumixAuthService();
        signedInAtStart && !auth.hasCurrentUser() && command != u"logout" && command != u"daemon") {
        if (auth.errorMessage())
            complain(*auth.errorMessage());
        // Raises a success to 1 but keeps a higher code: 0 becomes 1, 2 stays 2.
        code = std::max(code, 1);
    }
    // The shell's convention for a program ended by a signal: SIGINT (2) gives 130, SIGTERM (15)
    // gives 143. For the daemon a signal is the normal way to end, so it keeps its own code.
    if (m_stopSignal && command != u"daemon")
        code = 128 + m_stopSignal;
    // Written to the stream directly, since say() prints nothing in this mode.
    if (m_line.json)
        std::cout << boost::json::serialize(stateJson()) << std::endl;
    co_return code;
}

// Only the first signal counts; later ones neither change the exit code nor cancel again. The
// number is stored before the run is cancelled, so code that sees the run end already finds the
// reason. 0 means that no signal came.
void CliApp::stop(int signalNumber)
{
    if (m_stopSignal)
        return;
    m_stopSignal = signalNumber;
    vellumixFileStore().cancelRun();
}

// The standard input wins over the environment variable. One line is read, without its line break,
// and an input that ends at once gives an empty password. A variable that is set but empty also
// counts as given; the result is nullopt only when neither source is there.
std::optional<QString> CliApp::password() const
{
    if (m_line.passwordFromStdin) {
        std::string text;
        std::getline(std::cin, text);
        return QString::fromStdString(text);
    }
    if (qEnvironmentVariableIsSet("VELLUMIX_PASSWORD"))
        return qEnvironmentVariable("VELLUMIX_PASSWORD");
    return std::nullopt;
}

// Shows the messages the auth service left behind and gives 0 only if the call succeeded and no
// error message remains. A call that returns true but leaves an error therefore still gives 1.
int CliApp::finishAuth(bool succeeded)
{
    auto &auth = vellumixAuthService();
    if (auth.errorMessage())
        complain(*auth.errorMessage());
    if (auth.infoMessage())
        say(*auth.infoMessage());
    return succeeded && !auth.errorMessage() ? 0 : 1;
}

// whoami, logout and reset-password are handled before the password is read, so they neither wait
// for standard input nor fail without a password. After that everything but login is a
// registration.
QCoro::Task<int> CliApp::runAccountCommand()
{
    auto &auth = vellumixAuthService();
    const QString &command = m_line.command;
    if (command == u"whoami") {
        say(auth.accountLabel());
        co_return auth.hasCurrentUser() ? 0 : 1;
    }
    if (command == u"logout") {
        // Awaited before the sign-out, so synchronisation is paused while the account is still
        // signed in.
        co_await vellumixDesktopSyncService().pauseForSignOut();
        co_await auth.signOut();
        // There is no result to pass on here, so true leaves the decision to the error message
        // alone.
        co_return finishAuth(true);
    }
    if (command == u"reset-password")
        co_return finishAuth(co_await auth.sendPasswordResetForEmail(m_line.email));

    const auto secret = password();
    if (!secret) {
        complain(QStringLiteral("Kein Passwort: --password-stdin oder VELLUMIX_PASSWORD verwenden."));
        co_return 2;
    }
    if (command == u"login")
        co_return finishAuth(co_await auth.signInWithEmailPassword(m_line.email, *secret));
    co_return finishAuth(co_await auth.registerWithEmailPassword(m_line.name.value_or(QString()), m_line.email, *secret));
}

// Returns at once when nothing is syncing and otherwise up to about 50 ms after the run has ended.
// There is no time limit; stop() shortens the wait by cancelling the run.
QCoro::Task<> CliApp::waitWhileSyncing()
{
    // Looked at rather than awaited as a signal, as in the daemon: a run notifies in bursts.
    auto &sync = vellumixDesktopSyncService();
    while (sync.isSyncing())
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
}

// Judges by the sync service's current error message and not by one particular call, so it belongs
// after waitWhileSyncing() wherever a run may have started. An empty success line prints nothing
// and still gives 0.
int CliApp::finishSync(const QString &successLine)
{
    const auto &error = vellumixDesktopSyncService().errorMessage();
    if (error) {
        complain(*error);
        return 1;
    }
    if (!successLine.isEmpty())
        say(successLine);
    return 0;
}

// Handles list, add, create-default, remove and confirm by name; any other subcommand opens the
// folder given as argument. remove and confirm without a path apply to all folders.
QCoro::Task<int> CliApp::runFolderCommand()
{
    auto &sync = vellumixDesktopSyncService();
    const QString &sub = m_line.subcommand;
    if (sub == u"list") {
        for (const auto &folder : sync.folders())
            say(folder.cloudPrefix().isEmpty() ? folder.path()
                                               : QStringLiteral("%1 → %2").arg(folder.path(), folder.cloudPrefix()));
        if (sync.folders().isEmpty())
            say(QStringLiteral("Keine Ordner verbunden."));
        co_return 0;
    }
    if (sub == u"add") {
        const QString path = argumentPath();
        // chooseFolder() takes no path, so the one from the command line is put into the picker
        // beforehand.
        m_picker.preset(path);
        co_await sync.chooseFolder();
        // Connecting a folder can start a run. Without this wait the command could report success
        // and end while the run is still going, before its error is known.
        co_await waitWhileSyncing();
        co_return finishSync(QStringLiteral("Ordner verbunden: %1").arg(path));
    }
    if (sub == u"create-default") {
        co_await sync.createDefaultFolder();
        co_await waitWhileSyncing();
        // The list can still be empty when creating the folder failed, and last() needs an entry.
        // The empty line then leaves finishSync() to report just the error.
        co_return finishSync(sync.folders().isEmpty() ? QString()
                                                      : QStringLiteral("Ordner verbunden: %1").arg(sync.folders().last().path()));
    }
    if (sub == u"remove") {
        const std::optional<QString> path = m_line.arguments.isEmpty() ? std::nullopt : std::optional(argumentPath());
        co_await sync.unlinkFolder(path);
        co_return finishSync(path ? QStringLiteral("Ordner getrennt: %1").arg(*path)
                                  : QStringLiteral("Alle Ordner getrennt."));
    }
    if (sub == u"confirm") {
        const std::optional<QString> path = m_line.arguments.isEmpty() ? std::nullopt : std::optional(argumentPath());
        co_await sync.confirmFolder(path);
        co_return finishSync(path ? QStringLiteral("Ordner bestätigt: %1").arg(*path)
                                  : QStringLiteral("Alle Sync-Ordner bestätigt."));
    }
    co_await sync.openFolder(argumentPath());
    // openFolder() has a message of its own, separate from the service's error message, so it is
    // looked at before finishSync().
    if (const auto &message = sync.folderMessage()) {
        complain(*message);
        co_return 1;
    }
    co_return finishSync(QString());
}

// Runs one synchronisation with a progress line and reports it in one of four ways: stopped by a
// signal, done with notes, failed or done. Each has its own exit code.
QCoro::Task<int> CliApp::runSync()
{
    auto &sync = vellumixDesktopSyncService();
    SyncProgressLine progress(vellumixFileStore());
    if (m_line.restoreMissing)
        co_await sync.restoreMissing();
    else
        co_await sync.syncNow();
    co_await waitWhileSyncing();
    // Ends the progress line before the first message is printed, so the two do not mix.
    progress.finish();
    // Checked before the result is read: a cancelled run is reported as cancelled and not with the
    // figures or errors it left behind.
    if (m_stopSignal) {
        complain(QStringLiteral("Synchronisierung abgebrochen."));
        co_return 128 + m_stopSignal;
    }
    const auto &result = sync.lastResult();
    const QString done = QStringLiteral("Synchronisiert: %1 lokale Dateien, %2 hochgeladen, %3 heruntergeladen, %4 in der Cloud.")
                             .arg(result.localFiles)
                             .arg(result.uploaded)
                             .arg(result.downloaded)
                             .arg(result.cloudFiles);
    // Made also by a run that failed later: the copies are on disk either way.
    const auto sayConflictCopies = [&sync, this] {
        if (const std::optional<QString> conflicts = sync.conflictNotice()) {
            say(*conflicts);
            for (const VellumixFile &copy : vellumixFileStore().lastRunConflictCopies())
                say(QStringLiteral("  %1").arg(QDir::toNativeSeparators(copy.localPath)));
        }
    };
    // A run that completed but skipped entries names them and is done with notes, which has a code of its
    // own: an entry that cannot be synchronised (a name this system cannot hold, say) would otherwise fail
    // every run until it is renamed.
    if (sync.syncState() == VellumixDesktopSyncService::SyncState::DoneWithNotes) {
        // Relies on the DoneWithNotes state coming with a notice, which is read here without a
        // check. Whoever sets that state has to set the notice too.
        complain(*sync.runNotice());
        if (!sync.missingInCloud().isEmpty())
            complain(QStringLiteral("„vellumix-cli sync --restore-missing“ lädt die Dateien, die in der Cloud fehlen, "
                                    "wieder hoch."));
        say(done);
        sayConflictCopies();
        co_return doneWithNotesCode;
    }
    // The code is fixed and the summary or error printed before the conflict copies are named, so
    // the list follows the line it belongs to.
    const int code = finishSync(done);
    sayConflictCopies();
    co_return code;
}

// Reports through onChange, which compares each notification with the state at the one before, and
// otherwise sleeps until a signal or a sign-out. It returns 0 for both of these; 1 is possible
// only when the automatic synchronisation did not start.
QCoro::Task<int> CliApp::runDaemon()
{
    auto &sync = vellumixDesktopSyncService();
    // Whether a run was going at the previous notification. A run's end is the step from true to
    // false, so further notifications in the same burst report nothing.
    bool wasSyncing = false;
    bool noticeSaid = false;
    // A run held back before it began (its folder is gone, say) never counts as syncing: its message is
    // said once when it appears.
    std::optional<QString> errorSaid;
    const auto onChange = [&] {
        if (sync.watchNotice() && !noticeSaid) {
            noticeSaid = true;
            complain(*sync.watchNotice());
        }
        // Say the same error comes with four idle notifications and is gone in the third: the
        // first says it, the second stays silent, the third clears errorSaid, and the fourth says
        // it again. The wasSyncing check leaves the error of a run that just ended to the block
        // below.
        if (!wasSyncing && !sync.isSyncing() && sync.errorMessage() && sync.errorMessage() != errorSaid)
            complain(QStringLiteral("%1 Fehler: %2").arg(localTime(QDateTime::currentDateTime()), *sync.errorMessage()));
        // Has to follow the comparison above, which needs the old value. It also takes in the
        // error of a run that just ended, so the next idle notification does not say it a second
        // time.
        if (!sync.isSyncing())
            errorSaid = sync.errorMessage();
        if (wasSyncing && !sync.isSyncing()) {
            const auto &result = sync.lastResult();
            const QString when = localTime(QDateTime::currentDateTime());
            if (sync.errorMessage())
                complain(QStringLiteral("%1 Fehler: %2").arg(when, *sync.errorMessage()));
            else if (sync.runNotice())
                complain(QStringLiteral("%1 Hinweis: %2").arg(when, *sync.runNotice()));
            else
                say(QStringLiteral("%1 %2 lokal, %3 hoch, %4 runter, %5 in der Cloud")
                        .arg(when)
                        .arg(result.localFiles)
                        .arg(result.uploaded)
                        .arg(result.downloaded)
                        .arg(result.cloudFiles));
            // Said in addition to the summary or the notice, but not after an error.
            if (const std::optional<QString> conflicts = sync.conflictNotice(); conflicts && !sync.errorMessage())
                say(QStringLiteral("%1 %2").arg(when, *conflicts));
        }
        // Stays last, since the checks above need the value of the previous notification.
        wasSyncing = sync.isSyncing();
    };
    // Connected before the start, so that notifications sent while it is awaited, such as the end
    // of a first run, are not lost. The lambda refers to locals of this coroutine and the
    // connection has no context object to end it, so every way out has to disconnect first.
    const auto connection = QObject::connect(&sync, &VellumixDesktopSyncService::changed, onChange);
    co_await sync.startForAuthenticatedUser();
    // Without an account or a timer nothing would ever start a run, so the daemon ends instead of
    // idling. With an error message from the service that gives 1, otherwise 0. A stop signal
    // during the start skips this and leaves through the normal end below.
    if (!m_stopSignal && (!vellumixAuthService().hasCurrentUser() || !sync.hasSyncTimer())) {
        QObject::disconnect(connection);
        co_await waitWhileSyncing();
        co_return finishSync(QStringLiteral("Automatische Synchronisierung ist nicht aktiv."));
    }
    if (sync.watchesFolders())
        say(QStringLiteral("Änderungen in den Sync-Ordnern werden nach wenigen Sekunden synchronisiert."));
    // A sign-out by another program (`vellumix-cli logout`) ends the daemon: it has no account to work for.
    // Looked at a few times a second rather than awaited as a signal: the services notify in bursts, and
    // every notice of a burst would be delivered to an awaiter that may be gone by then.
    auto &auth = vellumixAuthService();
    while (!m_stopSignal && auth.hasCurrentUser())
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    // From here on a run that is still ending is waited for but no longer reported. A signal has
    // already cancelled it through stop(); after a sign-out it ends by itself.
    QObject::disconnect(connection);
    co_await waitWhileSyncing();
    if (!auth.hasCurrentUser())
        say(QStringLiteral("Du wurdest abgemeldet."));
    say(QStringLiteral("Beendet."));
    co_return 0;
}

// status changes nothing; on switches the autostart on, and any other subcommand switches it off.
// The line printed is read back from the service and so shows the actual setting, not the
// requested one.
int CliApp::runAutostart()
{
    auto &autostart = vellumixAutostartService();
    if (m_line.subcommand != u"status" && !autostart.setEnabled(m_line.subcommand == u"on")) {
        complain(autostart.errorMessageText());
        return 1;
    }
    say(autostart.isEnabled() ? QStringLiteral("Autostart: an") : QStringLiteral("Autostart: aus"));
    return 0;
}

// Fails only when no release is known after the check. An available update still gives 0, so a
// script has to read updateAvailable from the JSON state.
QCoro::Task<int> CliApp::runUpdateCheck()
{
    auto &update = vellumixUpdateService();
    co_await update.checkForUpdates(m_line.force);
    const auto &release = update.latestRelease();
    if (!release) {
        complain(QStringLiteral("Versionsprüfung nicht möglich."));
        co_return 1;
    }
    if (release->updateAvailable && !release->isDismissed)
        say(QStringLiteral("Update verfügbar: Vellumix %1 für %2 (installiert: %3) – %4")
                .arg(release->version, release->label, VellumixUpdateService::installedVersion(), release->downloadUrl));
    else
        say(QStringLiteral("Vellumix ist aktuell (%1).").arg(VellumixUpdateService::installedVersion()));
    co_return 0;
}

// Without an argument it only shows the limit. Text such as 3x, a number too large for an int, and
// anything outside 1 to maxTransferLimit is refused with code 2 before the setting is touched.
QCoro::Task<int> CliApp::runTransfersCommand()
{
    auto &files = vellumixFileStore();
    if (!m_line.arguments.isEmpty()) {
        bool valid = false;
        const int limit = m_line.arguments.first().toInt(&valid);
        if (!valid || limit < 1 || limit > VellumixFileStore::maxTransferLimit) {
            complain(QStringLiteral("Die Anzahl muss eine Zahl von 1 bis %1 sein.").arg(VellumixFileStore::maxTransferLimit));
            co_return 2;
        }
        co_await files.setTransferLimit(limit);
    }
    // Read back from the store, so it shows the limit in force, whether or not it was just
    // changed.
    say(QStringLiteral("Gleichzeitige Übertragungen: %1").arg(files.transferLimit()));
    co_return 0;
}

// Works like runAutostart(): status only reads, on means true, and anything else means false.
QCoro::Task<int> CliApp::runCloudChangesCommand()
{
    auto &sync = vellumixDesktopSyncService();
    if (m_line.subcommand != u"status")
        co_await sync.setTakesCloudChanges(m_line.subcommand == u"on");
    say(sync.takesCloudChanges() ? QStringLiteral("Änderungen aus der Cloud übernehmen: an")
                                 : QStringLiteral("Änderungen aus der Cloud übernehmen: aus"));
    co_return 0;
}

// Prints the events in the order the history keeps them. An empty history gets a line of its own
// and is not an error.
int CliApp::reportActivity()
{
    const QList<VellumixFileEvent> &events = vellumixDesktopSyncService().history().events();
    if (events.isEmpty())
        say(QStringLiteral("Noch keine Dateien übertragen."));
    for (const VellumixFileEvent &event : events) {
        QString what;
        // There is no default branch, so a new kind of event needs its own case here, or its line
        // would show only the time.
        switch (event.kind) {
        case VellumixFileEvent::Kind::Uploaded:
            what = QStringLiteral("Hochgeladen: %1").arg(event.path);
            break;
        case VellumixFileEvent::Kind::Downloaded:
            what = QStringLiteral("Heruntergeladen: %1").arg(event.path);
            break;
        case VellumixFileEvent::Kind::Skipped:
            // Events of older versions may lack the reason: then the path is what the user can go on.
            if (!event.reason.isEmpty())
                what = QStringLiteral("Übersprungen: %1").arg(event.reason);
            else if (!event.path.isEmpty())
                what = QStringLiteral("Übersprungen: %1").arg(event.path);
            else
                what = QStringLiteral("Übersprungen");
            break;
        case VellumixFileEvent::Kind::Conflict:
            what = QStringLiteral("Konfliktkopie: %1").arg(event.path);
            break;
        }
        say(QStringLiteral("%1 %2").arg(localTime(event.at.toLocalTime()), what));
    }
    return 0;
}

// Prints all figures first and the error last, so a failed run still shows the whole state; that
// error alone turns the code into 1. When nobody is signed in, the usage is not fetched and the
// figures are those the service already holds.
QCoro::Task<int> CliApp::reportStatus()
{
    auto &auth = vellumixAuthService();
    auto &sync = vellumixDesktopSyncService();
    // The figures are fetched anew, but the outcome of the last run, whichever program made it, stays.
    if (auth.hasCurrentUser())
        co_await sync.refreshUsage(false);
    say(QStringLiteral("Konto: %1").arg(auth.accountLabel()));
    say(QStringLiteral("Status: %1").arg(sync.statusLabel()));
    say(QStringLiteral("Speicher: %1 von %2 Bytes, %3 Dateien")
            .arg(sync.usage().usedBytes)
            .arg(sync.usage().storageBytes)
            .arg(sync.usage().fileCount));
    for (const auto &folder : sync.folders())
        say(QStringLiteral("Ordner: %1%2").arg(folder.path(), folder.cloudPrefix().isEmpty() ? QString() : QStringLiteral(" → ") + folder.cloudPrefix()));
    const VellumixSyncResult result = sync.lastResult();
    say(QStringLiteral("Letzter Lauf: %1 lokal, %2 hoch, %3 runter, %4 in der Cloud")
            .arg(result.localFiles)
            .arg(result.uploaded)
            .arg(result.downloaded)
            .arg(result.cloudFiles));
    say(QStringLiteral("Zuletzt synchronisiert: %1")
            .arg(sync.lastSyncAt() ? localTime(*sync.lastSyncAt()) : QStringLiteral("noch nie")));
    // The time and kind of the last run's end come from the history, apart from the counts above.
    // The line is left out when no outcome is recorded.
    if (const std::optional<RunHistory::Outcome> &outcome = sync.history().lastOutcome())
        say(QStringLiteral("Letzter Lauf beendet: %1, %2").arg(localTime(outcome->at), outcomeText(outcome->kind)));
    // With an error present the notice is left out, so the error stands alone at the end.
    if (sync.runNotice() && !sync.errorMessage())
        say(QStringLiteral("Hinweis: %1").arg(*sync.runNotice()));
    if (sync.errorMessage()) {
        complain(QStringLiteral("Fehler: %1").arg(*sync.errorMessage()));
        co_return 1;
    }
    co_return 0;
}
