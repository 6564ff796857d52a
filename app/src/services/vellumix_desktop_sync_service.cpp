/*
 * Drives folder synchronisation for the signed-in account: it keeps the folder list in the
 * settings, checks the folders before a run, hands them to the file store and turns the outcome
 * into the state and messages for the screens. Timer ticks, local changes and clicks all end in
 * syncNow(), which starts a run or drops the call. initialize() has to adopt the account's state
 * first, and syncNow() calls it when that has not happened. The coroutines share the member fields
 * across their waits, so m_isSyncing and m_isPreparingRun keep a second run out.
 */
#include "services/vellumix_desktop_sync_service.h"
#include "utils/detached_tasks.h"

#include "platform/folder_picker.h"
#include "platform/folder_system.h"
#include "platform/folder_watcher.h"
#include "platform/preferences_store.h"
#include "platform/sync_folder_paths.h"
#include "services/account_states.h"
#include "services/local_change_trigger.h"
#include "services/sync_folder_identities.h"
#include "services/sync_folder_rules.h"
#include "services/failure_message.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_cloud_api_service.h"
#include "services/vellumix_file_store.h"
#include "services/vellumix_sync_exception.h"
#include "utils/file_system_path.h"
#include "utils/local_file_exception.h"
#include "utils/off_thread.h"
#include "utils/run_keeping_failure.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QVariantMap>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

const QString signInFirst = QStringLiteral("Bitte melde dich zuerst an.");

// The key constants are plain C strings while the store takes QString. The conversion maps one
// byte to one character, so a key has to stay within Latin-1.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Flags the run-preparation phase for as long as the scope lives, also when a wait fails.
class PreparingRun final {
public:
    // Keeps a reference, so the flag must outlive the guard.
    explicit PreparingRun(bool &flag) : m_flag(flag) { m_flag = true; }
    ~PreparingRun() { m_flag = false; }
    // A copy would clear the flag in its own destructor while the first guard is still in scope,
    // and a second run could then slip in.
    Q_DISABLE_COPY_MOVE(PreparingRun)

private:
    bool &m_flag;
};

} // namespace

// Only connects signals and loads nothing: folders, switch and run record come in with
// initialize().
VellumixDesktopSyncService::VellumixDesktopSyncService(VellumixAuthService &auth, VellumixCloudApiService &cloud,
                                                       VellumixFileStore &files, Platform platform, QObject *parent)
    : QObject(parent), m_auth(auth), m_cloud(cloud), m_files(files), m_platform(platform)
{
    // Once nobody is signed in, nothing of the account that left stays on the screens: whoever signs in
    // next sees their own state, read anew, from the first frame.
    connect(&m_auth, &VellumixAuthService::changed, this, [this] {
        // An empty m_stateOwner means the state was cleared already or never adopted, so repeated
        // signals while signed out do nothing.
        if (isSignedIn() || !m_stateOwner)
            return;
        forgetShownState();
        m_stateOwner.reset();
        notifyListeners();
    });
    // Without a watcher m_changeTrigger stays null, which is why the other methods test it before
    // use. Local changes then wait for the next tick or click.
    if (m_platform.watcher) {
        LocalChangeTrigger::Actions actions;
        actions.startRun = [this] { runFromScreen(syncNow()); };
        actions.watchingUnavailable = [this] {
            m_watchNotice = QStringLiteral("Zu viele Unterordner, um Änderungen sofort zu erkennen. Vellumix "
                                           "synchronisiert weiter alle 2 Minuten.");
            notifyListeners();
        };
        // The trigger has to exist before the connection below, because that lambda uses it
        // without a test. Through it the trigger hears of the paths the file store itself is
        // writing.
        m_changeTrigger = std::make_unique<LocalChangeTrigger>(*m_platform.watcher, *m_platform.clock, std::move(actions));
        connect(&m_files, &VellumixFileStore::localFileWriting, this,
                [this](const QString &path) { m_changeTrigger->noteEngineWrite(path); });
    }
    // Connected once for the life of the service; the watched path changes with the account, set
    // in adoptAccountState() and emptied in forgetShownState().
    connect(&m_historyWatch, &WatchedFile::changed, this, &VellumixDesktopSyncService::followRecordedRuns);
}

// Defined here because std::unique_ptr needs the complete LocalChangeTrigger to delete it.
VellumixDesktopSyncService::~VellumixDesktopSyncService() = default;

// ---- Folder configuration ----------------------------------------------------------------------------------

QCoro::Task<> VellumixDesktopSyncService::initialize()
{
    // Two separate guards are at work: m_stateOwner says whose state was adopted, m_initialized
    // whether the settings were read. A switch of accounts clears the second one through
    // forgetShownState(), so the folders are read again for the newcomer.
    if (const std::optional<IdentityUser> &user = m_auth.currentUser(); user && m_stateOwner != user->uid) {
        // Set before the first wait, so that a call made meanwhile does not adopt the same state again.
        m_stateOwner = user->uid;
        // Clearing m_stateOwner in the handler lets the next call try the adoption again. The
        // rethrow hands the failure on to the caller, so a failed adoption does not pass for a
        // finished one.
        co_await runKeepingFailure([&] { return adoptAccountState(user->uid); }, [this](const std::exception_ptr &failure) {
            // The settings may still hold another account's state: nothing of it may be shown or used.
            forgetAccountState();
            m_stateOwner.reset();
            notifyListeners();
            std::rethrow_exception(failure);
        });
    }
    if (m_initialized)
        co_return;
    // Set before the first wait, so a second call made meanwhile returns at once.
    m_initialized = true;
    co_await m_files.load();
    PreferencesStore *store = co_await openPreferences();

    // An absent list and an unreadable one both come back empty, and either leads to the older
    // single-folder keys. A path found there becomes the first folder, with an empty cloud prefix,
    // and is saved as a list at once so that the next start finds it in the usual place.
    m_folders = decodeFolders(store->readText(key(foldersKey)));
    if (m_folders.isEmpty()) {
        const QString legacyPath = store->readText(key(legacyPathKey)).value_or(QString()).trimmed();
        if (!legacyPath.isEmpty()) {
            m_folders.append(VellumixSyncFolder(legacyPath, QString(), store->readText(key(legacyBookmarkKey)),
                                                m_platform.clock->now()));
            co_await saveFolders(*store);
        }
    }
    // A flag that was never stored counts as switched off.
    m_syncEnabled = store->readFlag(key(enabledKey)).value_or(false);
    // From here on an empty list really means "no folder": syncState() reports Loading until this
    // is set.
    m_foldersLoaded = true;
    // Unlike m_initialized, this flag survives a change of account. Without it each new load would
    // add another connection, and one change on disk would be followed several times.
    if (!m_followsStore) {
        m_followsStore = true;
        connect(store, &PreferencesStore::changedOnDisk, this, [this](const QStringList &keys) {
            DetachedTasks::instance().start(guardScreenTask(followStoredChanges(keys)),
                                            QStringLiteral("Following another program's settings"));
        });
    }
    notifyListeners();
}

// Takes the settings over for the given account and loads its run record. The order matters: the
// journal is settled while the index is still the former owner's, then the claim is made, and only
// then is the newcomer's record read.
QCoro::Task<> VellumixDesktopSyncService::adoptAccountState(QString userId)
{
    PreferencesStore *store = co_await openPreferences();
    AccountStates states(*store);
    // A run killed under the leaving account left its finished transfers in the journal: they go into that
    // account's index before the index is set aside, never into the newcomer's.
    if (const std::optional<QString> owner = states.owner(); owner && *owner != userId)
        co_await m_files.settleJournal();
    // The same account claiming its settings again keeps what is in memory; only a real switch
    // throws it away.
    if (co_await states.claim(userId) == AccountStates::Claim::Switched)
        forgetAccountState();
    // Each account has a record of its own beside the settings. Without a settings file the path
    // is empty, and followRecordedRuns() then returns early.
    const std::optional<QString> &preferencesPath = store->filePath();
    m_history = RunHistory(preferencesPath ? RunHistory::pathFor(*preferencesPath, userId) : QString());
    m_history.load();
    // Forgetting the last shown outcome makes showRecordedRuns() take over the recorded message
    // even if it equals the one shown before.
    m_shownOutcome.reset();
    showRecordedRuns();
    m_historyWatch.watch(m_history.path());
    notifyListeners();
}

void VellumixDesktopSyncService::forgetAccountState()
{
    // Nothing of the leaving account stays: not its folders, its index, its figures or its messages.
    m_files.forgetIndex();
    forgetShownState();
}

// Puts the shown fields back to how they were before initialize(). It leaves m_stateOwner to the
// caller, because adoptAccountState() runs with the newcomer already entered there. The timer goes
// first, so that no tick finds the state half cleared.
void VellumixDesktopSyncService::forgetShownState()
{
    stopTimer();
    m_initialized = false;
    m_foldersLoaded = false;
    m_folders.clear();
    m_syncEnabled = false;
    m_replacedFolders.clear();
    m_errorMessage.reset();
    m_runNotice.reset();
    m_missingInCloud.clear();
    m_folderMessage.reset();
    m_usage = {};
    m_usageLoaded = false;
    m_usageError.reset();
    m_watchNotice.reset();
    m_lastSyncAt.reset();
    m_lastResult = {};
    m_history = RunHistory();
    m_historyWatch.watch({});
    m_shownOutcome.reset();
}

// Reads the record, adds this run and writes it back. A successful run adds its time and figures;
// a failed one adds only its file events and its outcome, so the last successful time stays.
void VellumixDesktopSyncService::recordRunEvents(bool succeeded)
{
    // Another program of this account may have run since this one read the record: its runs stay in it.
    m_history.load();
    if (succeeded && m_lastSyncAt)
        m_history.recordRun(*m_lastSyncAt, m_lastResult);
    m_history.addEvents(m_files.lastRunEvents());
    recordOutcome();
    // A save error is thrown only after a successful run, where it reaches the handler in
    // syncNow() and becomes the message. That handler calls this method again with false, and the
    // failure already on show is then kept.
    if (const std::error_code error = m_history.save(); error && succeeded)
        throw LocalFileException(LocalFileException::Operation::WriteSettings, m_history.path(),
                                 QString::fromStdString(error.message()), LocalFileException::reasonFor(error));
}

// For a run that was stopped before it began: it stores the message but no file events and no run
// time, since nothing was transferred.
void VellumixDesktopSyncService::recordHeldRun()
{
    m_history.load();
    recordOutcome();
    // The message is shown here either way; only the other programs would miss it.
    m_history.save();
}

// A failure outranks a notice: with both set, the record says Failed. With neither, the outcome
// keeps the kind it was constructed with.
void VellumixDesktopSyncService::recordOutcome()
{
    RunHistory::Outcome outcome;
    outcome.at = m_platform.clock->now();
    if (m_errorMessage && !m_errorMessage->trimmed().isEmpty())
        outcome = {RunHistory::Outcome::Kind::Failed, *m_errorMessage, outcome.at};
    else if (m_runNotice)
        outcome = {RunHistory::Outcome::Kind::DoneWithNotes, *m_runNotice, outcome.at};
    m_history.recordOutcome(outcome);
    // Remembered so that the change of the record file this program causes itself is recognised in
    // showRecordedRuns() and does not touch the messages.
    m_shownOutcome = outcome;
}

void VellumixDesktopSyncService::showRecordedRuns()
{
    m_lastSyncAt = m_history.lastRunAt();
    m_lastResult = m_history.lastResult();
    const std::optional<RunHistory::Outcome> &outcome = m_history.lastOutcome();
    // The time and figures above are taken over each time, the messages only for an outcome not
    // seen before. An error set since then, by a refused folder for example, is therefore not
    // wiped by an old record.
    if (!outcome || outcome == m_shownOutcome)
        return;
    // The newest run says how things stand, whichever program of this account made it.
    m_shownOutcome = outcome;
    m_errorMessage.reset();
    m_runNotice.reset();
    switch (outcome->kind) {
    case RunHistory::Outcome::Kind::Failed:
        // A blank message is replaced because syncState() counts a blank error as none and would
        // show the failed run as fine.
        m_errorMessage = outcome->message.trimmed().isEmpty() ? FailureMessage::unexpected() : outcome->message;
        break;
    case RunHistory::Outcome::Kind::DoneWithNotes:
        m_runNotice = outcome->message;
        break;
    case RunHistory::Outcome::Kind::Done:
        break;
    }
}

void VellumixDesktopSyncService::followRecordedRuns()
{
    // This program's own run writes the record when it ends.
    if (m_isSyncing || m_isPreparingRun || m_history.path().isEmpty())
        return;
    m_history.load();
    showRecordedRuns();
    notifyListeners();
}

// Handles three cases in order of weight: signed out elsewhere, settings taken over by another
// account, folders or switch changed. The first two return early, because the folder values then
// on disk may not be this account's.
QCoro::Task<> VellumixDesktopSyncService::followStoredChanges(QStringList keys)
{
    PreferencesStore *store = co_await openPreferences();
    // It takes both the key among the changes and no token left in the store; a token that was
    // merely replaced does not sign this program out.
    if (keys.contains(VellumixCloudApiService::sessionTokenKey) && isSignedIn()
        && !store->readText(VellumixCloudApiService::sessionTokenKey)) {
        // The run under way works for an account this program no longer has.
        m_files.cancelRun();
        co_await signOut();
        co_return;
    }
    // Another program signed in with another account and took the settings over for it (its run could
    // not have started while one of ours held the sync lock). This program takes its own account's state
    // back before it shows or does anything more.
    if (keys.contains(AccountStates::ownerKey) && m_stateOwner && AccountStates(*store).owner() != m_stateOwner) {
        // With m_stateOwner still set to the same account, initialize() would skip the adoption,
        // so it is emptied first. initialize() then claims the settings back and reads the folders
        // again.
        forgetAccountState();
        m_stateOwner.reset();
        notifyListeners();
        co_await initialize();
        if (m_syncEnabled && isConfigured() && isSignedIn())
            startTimer();
        notifyListeners();
        co_return;
    }
    if (!keys.contains(key(foldersKey)) && !keys.contains(key(enabledKey)))
        co_return;
    if (keys.contains(key(foldersKey)))
        m_folders = decodeFolders(store->readText(key(foldersKey)));
    // The switch is read even when only the folders changed. startTimer() begins by stopping, so
    // calling it for a timer already running simply renews the watch with the new folders.
    m_syncEnabled = store->readFlag(key(enabledKey)).value_or(false);
    if (m_syncEnabled && isConfigured() && isSignedIn())
        startTimer();
    else
        stopTimer();
    notifyListeners();
}

// Reads the stored list leniently: missing, blank or broken text and anything but an array give an
// empty list. Within an array, entries that are no objects or have a blank path are dropped one by
// one and the others kept, so [5, {...}] still yields the one folder.
QList<VellumixSyncFolder> VellumixDesktopSyncService::decodeFolders(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty())
        return {};
    // The view passed to the parser points into this buffer, so it has to live until parsing is
    // done.
    const QByteArray utf8 = text->toUtf8();
    boost::system::error_code error;
    // The overload with an error code reports broken text through that code instead of throwing.
    const boost::json::value value = boost::json::parse(std::string_view(utf8.constData(), size_t(utf8.size())), error);
    if (error || !value.is_array())
        return {};
    QList<VellumixSyncFolder> folders;
    for (const boost::json::value &element : value.get_array()) {
        if (!element.is_object())
            continue;
        VellumixSyncFolder folder = VellumixSyncFolder::fromJson(element.get_object());
        if (!folder.path().trimmed().isEmpty())
            folders.append(std::move(folder));
    }
    return folders;
}

// Writes the list and mirrors its first folder under the older keys, the ones initialize() falls
// back to when it finds no list.
QCoro::Task<> VellumixDesktopSyncService::saveFolders(PreferencesStore &store)
{
    boost::json::array array;
    for (const VellumixSyncFolder &folder : std::as_const(m_folders))
        array.push_back(folder.toJson());
    co_await store.writeText(key(foldersKey), QString::fromStdString(boost::json::serialize(array)));

    if (!m_folders.isEmpty()) {
        // A copy, because m_folders may change during the waits below.
        const VellumixSyncFolder first = m_folders.first();
        co_await store.writeText(key(legacyPathKey), first.path());
        const QString bookmark = first.bookmark().value_or(QString()).trimmed();
        // With a bookmark the work ends here. Otherwise the last statement removes the stored one,
        // so that an old bookmark is never left beside a new path.
        if (!bookmark.isEmpty()) {
            co_await store.writeText(key(legacyBookmarkKey), bookmark);
            co_return;
        }
    } else {
        // Needed when the last folder goes: initialize() would otherwise find the old path beside
        // the empty list and bring the removed folder back.
        co_await store.remove(key(legacyPathKey));
    }
    co_await store.remove(key(legacyBookmarkKey));
}

// The common gate of the folder actions. During a run it refuses silently; when signed out it
// refuses with a message; otherwise it clears the former error so that what shows afterwards
// belongs to this action.
bool VellumixDesktopSyncService::beginFolderChange()
{
    if (m_isSyncing)
        return false;
    if (!isSignedIn()) {
        setError(signInFirst);
        return false;
    }
    setError(std::nullopt);
    return true;
}

// Split in two like createDefaultFolder(): the inner coroutine may throw anywhere, and this one
// turns the failure into a sentence naming the action that failed.
QCoro::Task<> VellumixDesktopSyncService::chooseFolder()
{
    if (!beginFolderChange())
        co_return;
    co_await runKeepingFailure([this] { return chooseAndActivateFolder(); }, [this](const std::exception_ptr &failure) {
        setFailure(QStringLiteral("Ordnerauswahl konnte nicht geöffnet werden: %1").arg(FailureMessage::reasonText(failure)),
                   failure);
    });
}

QCoro::Task<> VellumixDesktopSyncService::chooseAndActivateFolder()
{
    const std::optional<QString> chosen = co_await chooseDirectory();
    if (chosen && !chosen->trimmed().isEmpty())
        co_await activateFolder(*chosen);
}

// A closed dialog and a blank choice both give nullopt and pass without a message, whereas a
// system without a picker is a failure and throws.
QCoro::Task<std::optional<QString>> VellumixDesktopSyncService::chooseDirectory()
{
    if (!m_platform.picker)
        throw VellumixSyncException(QStringLiteral("Die Ordnerauswahl des Systems ist nicht verfügbar."));
    const std::optional<QString> chosen = co_await m_platform.picker->pickFolder(QStringLiteral("Ordner verwenden"));
    if (!chosen || chosen->trimmed().isEmpty())
        co_return std::nullopt;
    co_return chosen;
}

QCoro::Task<> VellumixDesktopSyncService::createDefaultFolder()
{
    if (!beginFolderChange())
        co_return;
    co_await runKeepingFailure([this] { return createAndActivateDefaultFolder(); }, [this](const std::exception_ptr &failure) {
        setFailure(QStringLiteral("Vellumix-Ordner konnte nicht angelegt werden: %1").arg(FailureMessage::reasonText(failure)),
                   failure);
    });
}

QCoro::Task<> VellumixDesktopSyncService::createAndActivateDefaultFolder()
{
    const std::optional<QString> home = m_platform.paths->homePath();
    if (!home || home->trimmed().isEmpty()) {
        setError(QStringLiteral("Benutzerordner konnte nicht ermittelt werden. Bitte Ordner manuell auswählen."));
        co_return;
    }
    // The number comes from the count of configured folders: with none the name is "Vellumix",
    // with two it is "Vellumix 3".
    const QString name = m_folders.isEmpty() ? QStringLiteral("Vellumix")
                                             : QStringLiteral("Vellumix %1").arg(m_folders.size() + 1);
    const QString path = m_platform.paths->joinPath(*home, name);
    co_await m_platform.folderSystem->createDirectory(path);
    co_await activateFolder(path);
}

// Connects a folder or renews one already connected, then starts a run. Both ways of adding a
// folder, picked and default, end here, so the rules for sync folders are checked in this one
// place.
QCoro::Task<> VellumixDesktopSyncService::activateFolder(QString path)
{
    const QString normalized = m_platform.paths->normalizePath(path);
    PreferencesStore *store = co_await openPreferences();
    // Checked before the directory is created, so a refused path leaves nothing behind on disk.
    if (const std::optional<QString> refusal = refusalFor(normalized)) {
        setError(*refusal);
        co_return;
    }
    co_await m_platform.folderSystem->createDirectory(path);

    qsizetype existing = -1;
    for (qsizetype index = 0; index < m_folders.size(); ++index) {
        if (samePath(m_folders.at(index).path(), normalized)) {
            existing = index;
            break;
        }
    }
    // The first folder gets an empty prefix and so becomes the main folder of the cloud; each
    // further one gets a prefix of its own. A folder already in the list is replaced by a copy
    // with the normalised path, which avoids a second entry for the same place.
    if (existing < 0) {
        const QString prefix = m_folders.isEmpty() ? QString() : uniqueCloudPrefixForPath(normalized);
        m_folders.append(VellumixSyncFolder(normalized, prefix, std::nullopt, m_platform.clock->now()));
    } else {
        m_folders[existing] = m_folders.at(existing).copyWith(normalized);
    }
    m_syncEnabled = true;
    co_await saveFolders(*store);
    co_await store->writeFlag(key(enabledKey), true);
    // Choosing a folder, also one configured before, takes the folder now at its path as the one to sync.
    // One that cannot be looked at now is recorded by its first run.
    const std::optional<FolderIdentity> identity = co_await readFolderIdentity(normalized);
    if (identity) {
        const QList<IdentityRecord> chosen{{normalized, *identity}};
        co_await recordFolderIdentities(chosen);
    }
    // Choosing the folder again counts as confirming it, so it no longer holds up a run.
    m_replacedFolders.removeIf([&](const QString &replaced) { return samePath(replaced, normalized); });
    notifyListeners();

    // Any readable folder is enough to start the timer, but syncNow() checks again and holds the
    // run while another one cannot be reached.
    const FolderAccess access = co_await prepareConfiguredFolderAccesses();
    if (!access.accessible.isEmpty()) {
        startTimer();
        co_await syncNow();
    }
}

QStringList VellumixDesktopSyncService::ownFolders() const
{
    return SyncFolderRules::ownFolders(m_platform.preferences ? m_platform.preferences->filePath() : std::nullopt);
}

// Gives the message for a folder that must not be synchronised, or nullopt if it may. The other
// folders are part of the check; the entry at the same path is left out, or choosing a connected
// folder again would set it against itself.
std::optional<QString> VellumixDesktopSyncService::refusalFor(const QString &path) const
{
    SyncFolderRules::Context context{m_platform.paths->homePath(), ownFolders(), {}};
    for (const VellumixSyncFolder &folder : std::as_const(m_folders)) {
        if (!samePath(folder.path(), path))
            context.syncFolders.append(folder.path());
    }
    const SyncFolderRules::Verdict verdict = SyncFolderRules(*m_platform.paths).check(path, context);
    if (verdict.refusal == SyncFolderRules::Refusal::None)
        return std::nullopt;
    return SyncFolderRules::message(path, verdict);
}

// Lists the program's own folders inside a root, relative to it, with forward slashes and a
// closing slash. For the root /home/u and the own folder /home/u/.config/app the entry is
// ".config/app/". The root itself is skipped, since its relative path would be just ".".
QStringList VellumixDesktopSyncService::excludedFoldersBelow(const QString &root, const QStringList &own) const
{
    const SyncFolderRules rules(*m_platform.paths);
    QStringList excluded;
    for (const QString &folder : own) {
        if (!samePath(folder, root) && rules.isWithin(folder, root))
            excluded.append(QDir::fromNativeSeparators(QDir(root).relativeFilePath(folder)) + u'/');
    }
    return excluded;
}

// Finds a prefix no other folder uses, because two folders with the same prefix would mix their
// files in the cloud. If "Fotos" and "Fotos-2" are taken, the result is "Fotos-3". The loop ends
// because the set of taken names is finite.
QString VellumixDesktopSyncService::uniqueCloudPrefixForPath(const QString &path) const
{
    const QString base = cloudSafeFolderName(VellumixSyncFolder(path, QString()).displayName());
    QSet<QString> taken;
    for (const VellumixSyncFolder &folder : m_folders) {
        const QString prefix = folder.cloudPrefix().trimmed();
        if (!prefix.isEmpty())
            taken.insert(prefix);
    }
    if (!taken.contains(base))
        return base;
    for (int suffix = 2;; ++suffix) {
        const QString candidate = QStringLiteral("%1-%2").arg(base).arg(suffix);
        if (!taken.contains(candidate))
            return candidate;
    }
}

// The order of the steps matters: unsafe characters go before the spaces are joined, so "A & B"
// first becomes "A" and "B" with two spaces between them and then "A B". Separators turn into
// hyphens before that, so "a/b" gives "a-b" and not "ab". A name with nothing usable left becomes
// "Ordner".
QString VellumixDesktopSyncService::cloudSafeFolderName(const QString &name)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]+"));
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._ -]+"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString safe = name.trimmed();
    safe.replace(separators, QStringLiteral("-"));
    safe.remove(unsafe);
    safe.replace(spaces, QStringLiteral(" "));
    safe = safe.trimmed();
    return safe.isEmpty() ? QStringLiteral("Ordner") : safe;
}

bool VellumixDesktopSyncService::samePath(const QString &path, const QString &other) const
{
    return m_platform.paths->samePath(path, other);
}

// Sorts the configured folders by whether they can be read now and sets the matching message. If
// all are readable it sets none, so a former error stays until something else clears it.
QCoro::Task<VellumixDesktopSyncService::FolderAccess> VellumixDesktopSyncService::prepareConfiguredFolderAccesses()
{
    // A copy, because another action may change m_folders while a check is awaited.
    const QList<VellumixSyncFolder> snapshot = m_folders;
    FolderAccess access;
    QList<VellumixSyncFolder> inaccessible;
    for (const VellumixSyncFolder &folder : snapshot) {
        switch (co_await checkFolderAccess(folder)) {
        case FolderSystem::DirectoryAccess::Readable:
            access.accessible.append(folder.copyWith(folder.path().trimmed()));
            break;
        case FolderSystem::DirectoryAccess::Missing:
            access.missing.append(folder);
            inaccessible.append(folder);
            break;
        case FolderSystem::DirectoryAccess::Refused:
            inaccessible.append(folder);
            break;
        }
    }
    // Counts the missing and the refused folders together. With one readable, one missing and one
    // refused folder it is 2, and syncNow() holds the run for any value above 0.
    access.inaccessible = inaccessible.size();
    // A missing folder is named before a refused one; only one message can stand at a time.
    if (!access.missing.isEmpty())
        reportMissing(access.missing.first());
    else
        reportInaccessible(inaccessible);
    // A folder that is gone may come back (a drive plugged in again, a folder restored): the timer keeps
    // looking for it. A folder this user may not read needs the user.
    if (access.accessible.isEmpty() && access.missing.isEmpty())
        stopTimer();
    co_return access;
}

void VellumixDesktopSyncService::reportMissing(const VellumixSyncFolder &missing)
{
    setError(QStringLiteral("Der Ordner „%1“ existiert nicht mehr.").arg(QDir::toNativeSeparators(missing.path().trimmed())));
}

void VellumixDesktopSyncService::reportInaccessible(const QList<VellumixSyncFolder> &inaccessible)
{
    if (inaccessible.size() == 1) {
        setError(QStringLiteral("Vellumix darf auf „%1“ nicht zugreifen. Bitte wähle diesen Ordner erneut aus.")
                     .arg(inaccessible.first().displayName()));
    } else if (inaccessible.size() > 1) {
        setError(QStringLiteral("Vellumix darf auf %1 Sync-Ordner nicht zugreifen. Bitte wähle die betroffenen "
                                "Ordner erneut aus.")
                     .arg(inaccessible.size()));
    }
}

// A blank path is refused without asking the system. A check that throws gives no value and ends
// as Refused too, so the caller never has to handle an exception from here.
QCoro::Task<FolderSystem::DirectoryAccess> VellumixDesktopSyncService::checkFolderAccess(VellumixSyncFolder folder)
{
    const QString path = folder.path().trimmed();
    if (path.isEmpty())
        co_return FolderSystem::DirectoryAccess::Refused;
    // A folder that cannot even be asked about is not readable.
    const std::optional<FolderSystem::DirectoryAccess> access = co_await runKeepingFailure(
        [&] { return m_platform.folderSystem->checkDirectory(path); }, [](const std::exception_ptr &) {});
    co_return access.value_or(FolderSystem::DirectoryAccess::Refused);
}

QCoro::Task<> VellumixDesktopSyncService::stopFolderAccess(QString)
{
    // Folders are reached by path here; there is no access grant to give back.
    co_return;
}

// Gives nullopt when there is no reader, the path is blank or the folder cannot be read.
QCoro::Task<std::optional<FolderIdentity>> VellumixDesktopSyncService::readFolderIdentity(QString path)
{
    if (!m_platform.identities || path.trimmed().isEmpty())
        co_return std::nullopt;
    const FolderIdentityReader *reader = m_platform.identities;
    const std::filesystem::path target = toFileSystemPath(path);
    // Runs on another thread, so it captures only the reader pointer and its own copy of the path
    // and touches no field of the service. Slow drives then do not block the event loop.
    const auto read = [reader, target]() -> std::optional<FolderIdentity> {
        try {
            return reader->read(target);
        } catch (const std::filesystem::filesystem_error &) {
            return std::nullopt;
        }
    };
    co_return co_await runOffThread(read);
}

QCoro::Task<VellumixDesktopSyncService::IdentityCheck>
VellumixDesktopSyncService::checkFolderIdentities(QList<VellumixSyncFolder> folders)
{
    // Without a reader the result stays empty and identities play no part in the decision to run.
    IdentityCheck result;
    if (!m_platform.identities)
        co_return result;
    // First all identities are read, then the stored record. Reading the record after those waits
    // means that a confirmation made meanwhile already counts.
    QList<std::pair<VellumixSyncFolder, FolderIdentity>> current;
    for (const VellumixSyncFolder &folder : std::as_const(folders)) {
        const QString path = folder.path().trimmed();
        const std::optional<FolderIdentity> identity = co_await readFolderIdentity(path);
        if (identity)
            current.append({folder, *identity});
        else
            result.unreadable.append(folder);
    }
    PreferencesStore *store = co_await openPreferences();
    const SyncFolderIdentities recorded(*m_platform.paths, store->readText(key(SyncFolderIdentities::storageKey)));
    for (const auto &[folder, identity] : std::as_const(current)) {
        switch (recorded.check(folder.path(), identity)) {
        case SyncFolderIdentities::Check::Same:
            break;
        case SyncFolderIdentities::Check::Replaced:
            result.replaced.append(folder);
            break;
        case SyncFolderIdentities::Check::Unrecorded:
            // Only noted here. synchronizeAndRecord() stores it after the transfers, so a folder
            // is not recorded by a run that failed before that.
            result.unrecorded.append({folder.path(), identity});
            break;
        }
    }
    // Rebuilt from this check alone, so a folder that is back to its recorded identity no longer
    // waits for confirmation.
    m_replacedFolders.clear();
    for (const VellumixSyncFolder &folder : std::as_const(result.replaced))
        m_replacedFolders.append(folder.path());
    // Not being able to read an identity comes first; the message about replaced folders appears
    // only when every folder could be read.
    if (!result.unreadable.isEmpty())
        reportInaccessible(result.unreadable);
    else
        reportReplaced();
    co_return result;
}

// Starts from the stored text and writes the whole record back, so the identities of folders not
// in the list are kept.
QCoro::Task<> VellumixDesktopSyncService::recordFolderIdentities(QList<IdentityRecord> records)
{
    if (records.isEmpty())
        co_return;
    PreferencesStore *store = co_await openPreferences();
    SyncFolderIdentities identities(*m_platform.paths, store->readText(key(SyncFolderIdentities::storageKey)));
    for (const auto &[path, identity] : std::as_const(records))
        identities.record(path, identity);
    co_await store->writeText(key(SyncFolderIdentities::storageKey), identities.toJsonText());
}

QCoro::Task<> VellumixDesktopSyncService::forgetFolderIdentity(PreferencesStore &store, QString path)
{
    const std::optional<QString> stored = store.readText(key(SyncFolderIdentities::storageKey));
    // With nothing stored there is nothing to forget, and no empty record is created.
    if (!stored)
        co_return;
    SyncFolderIdentities identities(*m_platform.paths, stored);
    identities.forget(path);
    co_await store.writeText(key(SyncFolderIdentities::storageKey), identities.toJsonText());
}

// Names the folders waiting for confirmation. With none it leaves the current message alone, which
// lets callers call it without a test.
void VellumixDesktopSyncService::reportReplaced()
{
    if (m_replacedFolders.size() == 1) {
        setError(QStringLiteral("Der Sync-Ordner %1 ist nicht mehr derselbe Ordner wie beim Verbinden. Bitte "
                                "bestätige ihn, bevor synchronisiert wird.")
                     .arg(m_replacedFolders.first()));
    } else if (m_replacedFolders.size() > 1) {
        setError(QStringLiteral("Die Sync-Ordner %1 sind nicht mehr dieselben Ordner wie beim Verbinden. Bitte "
                                "bestätige sie, bevor synchronisiert wird.")
                     .arg(m_replacedFolders.join(QStringLiteral(", "))));
    }
}

// Accepts the folders now at the configured paths as the ones to synchronise. No path, or a blank
// one, means all folders; a path that is not configured ends with a message and changes nothing.
QCoro::Task<> VellumixDesktopSyncService::confirmFolder(std::optional<QString> path)
{
    QList<VellumixSyncFolder> targets;
    if (path && !path->trimmed().isEmpty()) {
        const QString normalized = m_platform.paths->normalizePath(path->trimmed());
        for (const VellumixSyncFolder &folder : std::as_const(m_folders)) {
            if (samePath(folder.path(), normalized))
                targets.append(folder);
        }
        if (targets.isEmpty()) {
            setError(QStringLiteral("Der Ordner %1 ist nicht als Sync-Ordner verbunden.").arg(path->trimmed()));
            co_return;
        }
    } else {
        targets = m_folders;
    }
    QList<IdentityRecord> records;
    QList<VellumixSyncFolder> unreadable;
    // Without a reader both lists stay empty, and the targets are then simply taken off the
    // waiting list below.
    if (m_platform.identities) {
        for (const VellumixSyncFolder &folder : std::as_const(targets)) {
            const QString folderPath = folder.path().trimmed();
            const std::optional<FolderIdentity> identity = co_await readFolderIdentity(folderPath);
            if (identity)
                records.append({folderPath, *identity});
            else
                unreadable.append(folder);
        }
    }
    co_await recordFolderIdentities(records);
    // A folder whose identity could not be read keeps waiting, since nothing was recorded for it.
    for (const VellumixSyncFolder &folder : std::as_const(targets)) {
        if (!unreadable.contains(folder))
            m_replacedFolders.removeIf([&](const QString &replaced) { return samePath(replaced, folder.path()); });
    }
    // Cleared first because the two reports below set a message only when they have something to
    // name.
    m_errorMessage.reset();
    if (!unreadable.isEmpty())
        reportInaccessible(unreadable);
    else
        reportReplaced();
    notifyListeners();
}

QCoro::Task<> VellumixDesktopSyncService::confirmFolderAndSync(QString path)
{
    const std::optional<QString> target = path;
    co_await confirmFolder(target);
    // Other folders may still be waiting or unreadable. Their message then stays on show, and no
    // run is started that would be held anyway.
    if (m_replacedFolders.isEmpty() && !m_errorMessage && isSignedIn())
        co_await syncNow();
}

// Disconnects one folder or, with no path or a blank one, all of them. Only settings and fields
// change here; the files on disk are not touched. The timer stops before the first wait, so no
// tick starts a run while the list is being changed.
QCoro::Task<> VellumixDesktopSyncService::unlinkFolder(std::optional<QString> path)
{
    stopTimer();
    PreferencesStore *store = co_await openPreferences();

    if (path && !path->trimmed().isEmpty()) {
        const QString normalized = m_platform.paths->normalizePath(path->trimmed());
        QList<VellumixSyncFolder> kept;
        QList<VellumixSyncFolder> removed;
        for (const VellumixSyncFolder &folder : std::as_const(m_folders))
            (samePath(folder.path(), normalized) ? removed : kept).append(folder);
        m_folders = kept;
        for (const VellumixSyncFolder &folder : std::as_const(removed))
            co_await stopFolderAccess(folder.path());
        co_await forgetFolderIdentity(*store, normalized);
        m_replacedFolders.removeIf([&](const QString &replaced) { return samePath(replaced, normalized); });
        // Removing the last folder also switches synchronisation off; with others left the switch
        // stays as it was.
        if (m_folders.isEmpty())
            m_syncEnabled = false;
        m_errorMessage.reset();
        co_await saveFolders(*store);
        co_await store->writeFlag(key(enabledKey), m_syncEnabled);
        // Starting again builds the watch from the remaining folders only.
        if (m_syncEnabled && !m_folders.isEmpty() && isSignedIn())
            startTimer();
    } else {
        const QList<VellumixSyncFolder> all = m_folders;
        for (const VellumixSyncFolder &folder : all)
            co_await stopFolderAccess(folder.path());
        m_folders.clear();
        m_syncEnabled = false;
        m_errorMessage.reset();
        co_await store->remove(key(foldersKey));
        co_await store->remove(key(legacyPathKey));
        co_await store->remove(key(legacyBookmarkKey));
        co_await store->writeFlag(key(enabledKey), false);
        if (store->readText(key(SyncFolderIdentities::storageKey)))
            co_await store->remove(key(SyncFolderIdentities::storageKey));
        m_replacedFolders.clear();
    }
    notifyListeners();
}

QCoro::Task<> VellumixDesktopSyncService::openFolder(QString path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        co_return;
    // Not the run's failure: the status and the tray stay as they are.
    co_await runKeepingFailure([&] { return m_platform.folderSystem->openFolder(m_platform.paths->normalizePath(trimmed)); },
                               [this](const std::exception_ptr &failure) {
                                   m_folderMessage = QStringLiteral("Ordner konnte nicht geöffnet werden: %1")
                                                         .arg(FailureMessage::reasonText(failure));
                                   notifyListeners();
                               });
}

// ---- Scheduler and status ----------------------------------------------------------------------------------

QCoro::Task<> VellumixDesktopSyncService::startForAuthenticatedUser()
{
    // The bootstrap does not wait for this call, so a failed start is reported here instead of thrown.
    if (!co_await runKeepingFailure([this] { return initialize(); }, keepAsError()))
        co_return;
    // initialize() also succeeds with nobody signed in, so its success alone does not allow a
    // start.
    if (!isSignedIn())
        co_return;
    // A program that keeps running follows what vellumix-cli changes meanwhile.
    if (m_platform.preferences)
        m_platform.preferences->watchForOtherWriters();
    // The first run starts soon: its index is read meanwhile.
    if (m_syncEnabled && isConfigured())
        m_files.prepareIndex();
    // Has to come before the folder check: on success it clears the error, and a message from that
    // check would be lost.
    co_await refreshUsage(true);
    if (m_syncEnabled && isConfigured()) {
        const qsizetype configured = m_folders.size();
        const FolderAccess access = co_await prepareConfiguredFolderAccesses();
        // The count was taken before the wait, so a list that changed meanwhile fails the
        // comparison and does not start the first run from here.
        if (access.inaccessible == 0 && access.accessible.size() == configured) {
            startTimer();
            // The first run starts now but is not awaited: the start-up ends before it.
            DetachedTasks::instance().start(syncNow(), QStringLiteral("The first synchronisation"));
        }
    }
    notifyListeners();
}

// Starts from a stopped state, so there is one timer at most however often this is called. It
// tests the conditions itself, and callers that have not checked them may still call it.
void VellumixDesktopSyncService::startTimer()
{
    stopTimer();
    if (!m_syncEnabled || m_folders.isEmpty() || !isSignedIn())
        return;
    m_syncTimer = m_platform.clock->startPeriodic(syncInterval, [this] {
        DetachedTasks::instance().start(syncNow(), QStringLiteral("A scheduled synchronisation"));
    });
    if (m_changeTrigger) {
        QStringList roots;
        for (const VellumixSyncFolder &folder : std::as_const(m_folders))
            roots.append(folder.path().trimmed());
        // The folders to leave out are set before the watch begins, so it never runs without them.
        m_changeTrigger->ignore(ownFolders());
        m_changeTrigger->watch(roots);
    }
}

void VellumixDesktopSyncService::stopTimer()
{
    m_syncTimer.reset();
    if (m_changeTrigger)
        m_changeTrigger->stop();
}

bool VellumixDesktopSyncService::watchesFolders() const
{
    return m_changeTrigger && m_changeTrigger->isWatching();
}

// Keeps the flag and the change trigger in step; runs therefore begin and end through this method
// rather than by setting the flag.
void VellumixDesktopSyncService::setRunning(bool running)
{
    m_isSyncing = running;
    if (m_changeTrigger)
        running ? m_changeTrigger->runStarted() : m_changeTrigger->runFinished();
}

// The run in progress must not pick the request up, so it is refused here already instead of
// leaving that to syncNow().
QCoro::Task<> VellumixDesktopSyncService::restoreMissing()
{
    if (m_isSyncing || m_isPreparingRun)
        co_return;
    // Only for this run: one that does not start (no folder, signed out) leaves it for nobody.
    m_files.setRestoresMissingInNextRun(true);
    // The guard lives in the coroutine's frame, so the request is taken back after the run, after
    // an early return of syncNow() and when an exception passes.
    const auto once = qScopeGuard([this] { m_files.setRestoresMissingInNextRun(false); });
    co_await syncNow();
}

// Goes through fixed stages: drop the call if busy, require a signed-in user, adopt the account's
// state, check folders and identities, then transfer. Each stage can end the call, and only the
// last one sets m_isSyncing.
QCoro::Task<> VellumixDesktopSyncService::syncNow()
{
    // A tick or a click during a run, or while a run waits for its folder check, is dropped.
    if (m_isSyncing || m_isPreparingRun)
        co_return;
    // The account is read without a test further down, which holds because nothing is awaited in
    // between.
    if (!isSignedIn()) {
        setError(signInFirst);
        co_return;
    }
    // The settings must hold this account's state before a run reads or writes any of it.
    if (m_stateOwner != m_auth.currentUser()->uid || !m_initialized)
        co_await initialize();
    if (m_folders.isEmpty()) {
        co_await refreshUsage(true);
        co_return;
    }

    FolderAccess access;
    IdentityCheck identities;
    {
        // Covers just the checks. On the way to setRunning(true) nothing is awaited after the
        // guard ends, so no other call finds both flags down.
        const PreparingRun preparing(m_isPreparingRun);
        access = co_await prepareConfiguredFolderAccesses();
        // Identities are looked at only when all folders are readable; otherwise the run is held
        // anyway and the message about access stays.
        if (!access.accessible.isEmpty() && access.inaccessible == 0)
            identities = co_await checkFolderIdentities(access.accessible);
    }
    // A run happens only when every configured folder is readable and still the folder the user chose: a
    // run without one of them would hand its cloud files to the main folder. The message stays.
    if (access.accessible.isEmpty() || access.inaccessible > 0 || identities.holdsRun()) {
        recordHeldRun();
        // Passing false keeps the reason for the held run on show when the storage figures load
        // without trouble.
        co_await refreshUsage(false);
        co_return;
    }

    setRunning(true);
    m_errorMessage.reset();
    notifyListeners();

    // A sync folder that holds the program's own folders (the home folder, say) never sends their files, nor
    // has them overwritten from the cloud.
    const QStringList own = ownFolders();
    QList<VellumixSyncRoot> roots;
    roots.reserve(access.accessible.size());
    for (const VellumixSyncFolder &folder : std::as_const(access.accessible)) {
        const QString path = folder.path().trimmed();
        roots.append(VellumixSyncRoot{path, folder.cloudPrefix(), excludedFoldersBelow(path, own)});
    }

    // The run ends in exactly one of two places: the guard in the handler after a failure, or the
    // call after this statement on success.
    const bool succeeded = co_await runKeepingFailure(
        [&] { return synchronizeAndRecord(roots, identities.unrecorded); }, [this](const std::exception_ptr &failure) {
            // The run ends and listeners hear of it even if producing the message fails.
            const auto ended = qScopeGuard([this] { endRun(); });
            m_errorMessage = friendlySyncError(failure);
            recordDetail(failure);
            // The files it did move are worth listing all the same.
            recordRunEvents(false);
        });
    if (succeeded)
        endRun();
}

// A throw at any step skips the rest and lands in the handler of syncNow(). Identities are stored
// only once the transfers are through, and recordRunEvents() comes last because it needs both the
// result and the new m_lastSyncAt.
QCoro::Task<> VellumixDesktopSyncService::synchronizeAndRecord(QList<VellumixSyncRoot> roots,
                                                               QList<IdentityRecord> unrecordedIdentities)
{
    m_lastResult = co_await m_files.synchronizeDirectories(roots, m_stateOwner);
    co_await recordFolderIdentities(unrecordedIdentities);
    // What the run had to skip is named in a place of its own: the run itself completed.
    m_runNotice = m_files.lastRunNotice();
    m_missingInCloud = m_files.lastRunMissingInCloud();
    m_usage = co_await m_cloud.fetchUsage();
    m_usageLoaded = true;
    m_usageError.reset();
    m_lastSyncAt = m_platform.clock->now();
    recordRunEvents(true);
}

void VellumixDesktopSyncService::endRun()
{
    setRunning(false);
    notifyListeners();
}

// Loads the storage figures; on failure the old ones stay and the message is kept both as the
// general error and as m_usageError. With clearError set, success removes whatever general error
// stands, not only one about the figures.
QCoro::Task<> VellumixDesktopSyncService::refreshUsage(bool clearError)
{
    if (!isSignedIn())
        co_return;
    const std::optional<VellumixUsage> usage =
        co_await runKeepingFailure([this] { return m_cloud.fetchUsage(); }, [this](const std::exception_ptr &failure) {
            m_errorMessage = friendlySyncError(failure);
            m_usageError = m_errorMessage;
            recordDetail(failure);
        });
    if (usage) {
        m_usage = *usage;
        m_usageLoaded = true;
        m_usageError.reset();
        if (clearError)
            m_errorMessage.reset();
    }
    notifyListeners();
}

// Does nothing if synchronisation is already on. The field has to be set before startTimer(),
// which refuses to start while it is false.
QCoro::Task<> VellumixDesktopSyncService::resumeSync()
{
    if (!isSignedIn() || m_folders.isEmpty() || m_syncEnabled)
        co_return;
    PreferencesStore *store = co_await openPreferences();
    m_syncEnabled = true;
    co_await store->writeFlag(key(enabledKey), true);
    notifyListeners();
    startTimer();
    co_await syncNow();
}

// What concerns the fields happens before the first wait, so the service is paused even if the
// settings cannot be opened. The folder list stays stored; only the switch is written.
QCoro::Task<> VellumixDesktopSyncService::pauseForSignOut()
{
    stopTimer();
    m_syncEnabled = false;
    m_errorMessage.reset();
    // The storage figures belong to the account that leaves; the next one loads its own.
    m_usage = {};
    m_usageLoaded = false;
    PreferencesStore *store = co_await openPreferences();
    const QList<VellumixSyncFolder> all = m_folders;
    for (const VellumixSyncFolder &folder : all)
        co_await stopFolderAccess(folder.path());
    co_await store->writeFlag(key(enabledKey), false);
    notifyListeners();
}

// The pause comes first, while the account's state is still in place. Once the auth service
// reports that nobody is signed in, the handler set up in the constructor clears what is left.
QCoro::Task<> VellumixDesktopSyncService::signOut()
{
    // A pause that could not store the switched-off flag must not keep the user signed in.
    co_await runKeepingFailure([this] { return pauseForSignOut(); }, [this](const std::exception_ptr &) { notifyListeners(); });
    co_await m_auth.signOut();
}

// The order of the tests is the order of precedence. A paused service with an error message is
// therefore Paused, not Failed, and an error outranks the notes of a completed run.
VellumixDesktopSyncService::SyncState VellumixDesktopSyncService::syncState() const
{
    if (!isSignedIn())
        return SyncState::SignedOut;
    // Until the account's folder list is read nothing is known: no folder is not the same as not yet known.
    if (!m_foldersLoaded)
        return SyncState::Loading;
    if (m_folders.isEmpty())
        return SyncState::NoFolder;
    if (!m_syncEnabled)
        return SyncState::Paused;
    if (m_isSyncing)
        return SyncState::Syncing;
    if (m_errorMessage && !m_errorMessage->trimmed().isEmpty())
        return SyncState::Failed;
    if (m_runNotice)
        return SyncState::DoneWithNotes;
    return SyncState::UpToDate;
}

QString VellumixDesktopSyncService::statusLabel() const
{
    switch (syncState()) {
    case SyncState::SignedOut:
        return QStringLiteral("Nicht angemeldet");
    case SyncState::Loading:
        return QStringLiteral("Wird geladen ...");
    case SyncState::NoFolder:
        return QStringLiteral("Ordner auswählen");
    case SyncState::Paused:
        return QStringLiteral("Pausiert");
    case SyncState::Syncing:
        return QStringLiteral("Synchronisiert gerade");
    case SyncState::Failed:
        return QStringLiteral("Fehler");
    // Notes do not change the label, because the run did complete; m_runNotice carries them
    // separately.
    case SyncState::DoneWithNotes:
    case SyncState::UpToDate:
        break;
    }
    return QStringLiteral("Aktuell");
}

// Tries the sources from the most specific to the vaguest, and the first that gives a message
// wins.
QString VellumixDesktopSyncService::friendlySyncError(const std::exception_ptr &failure)
{
    // The transport, a garbled answer or the disk get their own message whatever their text says: a file
    // path may well contain "401", and an unreadable file is not an unreadable sync folder.
    if (auto technical = FailureMessage::technical(failure))
        return *technical;
    if (auto lost = FailureMessage::sessionLost(failure))
        return *lost;
    if (FailureMessage::isOwnKind(failure)) {
        if (auto known = messageForSigns(FailureMessage::signs(failure)))
            return *known;
        // One of ours without a finished message (a refused sign-in, say): its text is not for a user.
        return FailureMessage::ownMessage(failure).value_or(FailureMessage::unexpected());
    }
    // A failure of no type of ours has only its text form, read by the rules of the text form; a text they
    // leave as it is was never meant for a user.
    const QString textForm = FailureMessage::textForm(failure);
    const QString text = friendlySyncError(textForm);
    return text != textForm ? text : FailureMessage::unexpected();
}

// For "Exception: VellumixCloudException: Kein Speicher" the leading prefix goes first, then the
// client's own, and "Kein Speicher" remains. The client's prefix is also removed from the middle
// of a text; what stood before it is kept.
QString VellumixDesktopSyncService::friendlySyncError(const QString &failureText)
{
    // The cloud client's prefix goes first: taking "Exception: " out of its middle would leave
    // "VellumixCloud" glued to the message. Only a leading "Exception: " is a bare exception's prefix.
    QString text = failureText;
    static const QString cloudPrefix = QStringLiteral("VellumixCloudException: ");
    static const QString barePrefix = QStringLiteral("Exception: ");
    if (text.startsWith(barePrefix))
        text.remove(0, barePrefix.size());
    const qsizetype cloudAt = text.indexOf(cloudPrefix);
    if (cloudAt >= 0)
        text.remove(cloudAt, cloudPrefix.size());
    return messageForSigns(FailureSigns::read(text)).value_or(text);
}

// An expired session is named first when both signs are set. No match gives nullopt, and the
// caller falls back to its own text.
std::optional<QString> VellumixDesktopSyncService::messageForSigns(const FailureSigns &signs)
{
    if (signs.has(FailureSigns::Sign::SessionRefused))
        return QStringLiteral("Deine Sitzung ist abgelaufen. Bitte abmelden und erneut einloggen.");
    if (signs.has(FailureSigns::Sign::AccessRefused))
        return QStringLiteral("Vellumix darf auf einen Sync-Ordner nicht zugreifen. Bitte wähle den betroffenen "
                              "Ordner erneut aus.");
    return std::nullopt;
}

// ---- Helpers and the screen's actions ----------------------------------------------------------------------

bool VellumixDesktopSyncService::isSignedIn() const
{
    return m_auth.currentUser().has_value();
}

// Passing nullopt clears the message. The stored detail may stay behind, because errorDetail()
// compares messages before giving it out.
void VellumixDesktopSyncService::setError(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    notifyListeners();
}

void VellumixDesktopSyncService::setFailure(QString message, const std::exception_ptr &failure)
{
    m_errorMessage = std::move(message);
    recordDetail(failure);
    notifyListeners();
}

// Keeps the technical text together with the message it explains, so m_errorMessage must be set
// before this is called.
void VellumixDesktopSyncService::recordDetail(const std::exception_ptr &failure)
{
    m_errorDetail = FailureMessage::textForm(failure);
    m_errorDetailMessage = m_errorMessage.value_or(QString());
}

// Gives the detail only while the message it was recorded for is still the one shown. If
// setError() has put another message in its place, the result is nullopt, so code that changes the
// message need not clear the detail.
std::optional<QString> VellumixDesktopSyncService::errorDetail() const
{
    if (!m_errorMessage || *m_errorMessage != m_errorDetailMessage)
        return std::nullopt;
    return m_errorDetail;
}

// Throws when there is no store, so callers use the result without a test. Code that can do
// without the settings asks m_platform.preferences directly.
QCoro::Task<PreferencesStore *> VellumixDesktopSyncService::openPreferences()
{
    if (!m_platform.preferences)
        throw VellumixSyncException(QStringLiteral("Der Einstellungsspeicher ist nicht verfügbar."));
    co_return co_await m_platform.preferences->open();
}

// The map keys are what a view reads by name, so renaming one here means changing the view too.
// Times are converted to local time for display.
QVariantList VellumixDesktopSyncService::activityItems() const
{
    QVariantList items;
    for (const VellumixFileEvent &event : m_history.events()) {
        items.append(QVariantMap{
            {QStringLiteral("kind"), RunHistory::kindName(event.kind)},
            {QStringLiteral("path"), event.path},
            {QStringLiteral("reason"), event.reason},
            {QStringLiteral("at"), event.at.toLocalTime()},
        });
    }
    return items;
}

// Shows the copies of the last run only, as the file store holds them, unlike activityItems(),
// which reads the stored history.
QVariantList VellumixDesktopSyncService::conflictCopyItems() const
{
    QVariantList items;
    for (const VellumixFile &copy : m_files.lastRunConflictCopies()) {
        const QFileInfo file(copy.localPath);
        items.append(QVariantMap{
            {QStringLiteral("name"), file.fileName()},
            {QStringLiteral("folder"), QDir::toNativeSeparators(file.path())},
            {QStringLiteral("path"), copy.localPath},
        });
    }
    return items;
}

bool VellumixDesktopSyncService::takesCloudChanges() const { return m_files.takesCloudChanges(); }

QCoro::Task<> VellumixDesktopSyncService::setTakesCloudChanges(bool enabled)
{
    // Awaited only for its effect: without a settings store it throws here, before the file
    // store's setting is changed.
    co_await openPreferences();
    co_await m_files.setTakesCloudChanges(enabled);
    notifyListeners();
}

// Singular and plural are separate sentences; 3 gives "3 Konfliktkopien angelegt: ...".
// conflictNotice() does not call it for 0.
QString VellumixDesktopSyncService::conflictSentence(qsizetype count)
{
    if (count == 1)
        return QStringLiteral("1 Konfliktkopie angelegt: Eine Datei wurde hier und auf einem anderen Gerät geändert, "
                              "beide Fassungen sind erhalten.");
    return QStringLiteral("%1 Konfliktkopien angelegt: Dateien wurden hier und auf einem anderen Gerät geändert, "
                          "beide Fassungen sind erhalten.")
        .arg(count);
}

std::optional<QString> VellumixDesktopSyncService::conflictNotice() const
{
    const qsizetype count = m_files.lastRunConflictCopies().size();
    if (count == 0)
        return std::nullopt;
    return conflictSentence(count);
}

// Whether a folder awaits confirmation is decided with samePath(), the same comparison that adds
// and removes entries elsewhere, and not by comparing text.
QVariantList VellumixDesktopSyncService::folderItems() const
{
    QVariantList items;
    for (const VellumixSyncFolder &folder : m_folders) {
        items.append(QVariantMap{
            {QStringLiteral("path"), folder.path()},
            {QStringLiteral("cloudPrefix"), folder.cloudPrefix()},
            {QStringLiteral("displayName"), folder.displayName()},
            {QStringLiteral("awaitsConfirmation"),
             std::any_of(m_replacedFolders.cbegin(), m_replacedFolders.cend(),
                         [&](const QString &replaced) { return samePath(replaced, folder.path()); })},
        });
    }
    return items;
}

// Makes sure a failed task ends as a message on the screen instead of escaping into the detached
// task. The task can be moved out only once, so the lambda must not be called twice.
QCoro::Task<> VellumixDesktopSyncService::guardScreenTask(QCoro::Task<> task)
{
    co_await runKeepingFailure([&task] { return std::move(task); }, keepAsError());
}

// The handler captures the service and is called later, so the service must still exist when the
// task fails.
KeepFailure VellumixDesktopSyncService::keepAsError()
{
    return [this](const std::exception_ptr &failure) { setFailure(friendlySyncError(failure), failure); };
}

// A QCoro task starts when it is created, so the action has already run up to its first wait
// before it arrives here. An exception from that part is held in the task and comes out when the
// guard awaits it.
void VellumixDesktopSyncService::runFromScreen(QCoro::Task<> task)
{
    DetachedTasks::instance().start(guardScreenTask(std::move(task)), QStringLiteral("An action of the sync screen"));
}

// These entry points return at once, and the outcome reaches the screens through
// notifyListeners(). The path references need not outlive the call, because the coroutines take
// their arguments by value.
void VellumixDesktopSyncService::requestChooseFolder() { runFromScreen(chooseFolder()); }
void VellumixDesktopSyncService::requestCreateDefaultFolder() { runFromScreen(createDefaultFolder()); }
void VellumixDesktopSyncService::requestUnlinkFolder(const QString &path) { runFromScreen(unlinkFolder(path)); }
void VellumixDesktopSyncService::requestUnlinkAllFolders() { runFromScreen(unlinkFolder(std::nullopt)); }
void VellumixDesktopSyncService::requestOpenFolder(const QString &path) { runFromScreen(openFolder(path)); }
void VellumixDesktopSyncService::requestConfirmFolder(const QString &path) { runFromScreen(confirmFolderAndSync(path)); }
void VellumixDesktopSyncService::requestSyncNow() { runFromScreen(syncNow()); }
void VellumixDesktopSyncService::requestRestoreMissing() { runFromScreen(restoreMissing()); }
void VellumixDesktopSyncService::requestResumeSync() { runFromScreen(resumeSync()); }
void VellumixDesktopSyncService::requestTakesCloudChanges(bool enabled) { runFromScreen(setTakesCloudChanges(enabled)); }

void VellumixDesktopSyncService::dismissFolderMessage()
{
    m_folderMessage.reset();
    notifyListeners();
}
void VellumixDesktopSyncService::requestSignOut() { runFromScreen(signOut()); }
