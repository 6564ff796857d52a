#pragma once

#include "models/vellumix_subscription.h"
#include "models/vellumix_sync_folder.h"
#include "models/vellumix_sync_result.h"
#include "models/vellumix_sync_root.h"
#include "platform/folder_identity_reader.h"
#include "platform/folder_system.h"
#include "services/run_history.h"
#include "utils/run_keeping_failure.h"
#include "utils/sync_clock.h"
#include "utils/watched_file.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

class FailureSigns;
class FolderPicker;
class FolderWatcher;
class LocalChangeTrigger;
class PreferencesStore;
class SyncFolderPaths;
class VellumixAuthService;
class VellumixCloudApiService;
class VellumixFileStore;

// The configured sync folders with their cloud prefixes, the periodic run every 120 seconds and the status
// shown on the sync screen. Failures of its operations end in `errorMessage`, never at the caller.
class VellumixDesktopSyncService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixDesktopSyncService)
    Q_PROPERTY(QVariantList folders READ folderItems NOTIFY changed)
    Q_PROPERTY(int folderCount READ folderCount NOTIFY changed)
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY changed)
    Q_PROPERTY(bool syncEnabled READ syncEnabled NOTIFY changed)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY changed)
    Q_PROPERTY(bool usageLoaded READ usageLoaded NOTIFY changed)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
    Q_PROPERTY(QString runNotice READ runNoticeText NOTIFY changed)
    Q_PROPERTY(int missingInCloudCount READ missingInCloudCount NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(QDateTime lastSyncAt READ lastSyncAtValue NOTIFY changed)
    Q_PROPERTY(qint64 usedBytes READ usedBytes NOTIFY changed)
    Q_PROPERTY(qint64 storageBytes READ storageBytes NOTIFY changed)
    Q_PROPERTY(qint64 fileCount READ fileCount NOTIFY changed)
    Q_PROPERTY(qint64 lastLocalFiles READ lastLocalFiles NOTIFY changed)
    Q_PROPERTY(qint64 lastUploaded READ lastUploaded NOTIFY changed)
    Q_PROPERTY(qint64 lastDownloaded READ lastDownloaded NOTIFY changed)
    Q_PROPERTY(bool watchesFolders READ watchesFolders NOTIFY changed)
    Q_PROPERTY(QString watchNotice READ watchNoticeText NOTIFY changed)
    Q_PROPERTY(bool foldersLoaded READ foldersLoaded NOTIFY changed)
    Q_PROPERTY(QString usageError READ usageErrorText NOTIFY changed)
    Q_PROPERTY(QString folderMessage READ folderMessageText NOTIFY changed)
    Q_PROPERTY(QVariantList activity READ activityItems NOTIFY changed)
    Q_PROPERTY(bool takesCloudChanges READ takesCloudChanges NOTIFY changed)
    Q_PROPERTY(QVariantList conflictCopies READ conflictCopyItems NOTIFY changed)
    Q_PROPERTY(QString conflictNotice READ conflictNoticeText NOTIFY changed)
public:
    static constexpr std::chrono::seconds syncInterval{120};

    static constexpr auto foldersKey = "vellumix_desktop_sync_folders_v1";
    static constexpr auto legacyPathKey = "vellumix_desktop_sync_folder_path_v2";
    static constexpr auto legacyBookmarkKey = "vellumix_desktop_sync_folder_bookmark_v1";
    static constexpr auto enabledKey = "vellumix_desktop_sync_enabled_v2";

    // What the service needs of the machine. The picker may be absent when its plugin failed to register.
    struct Platform {
        PreferencesStore *preferences = nullptr;
        SyncClock *clock = nullptr;
        SyncFolderPaths *paths = nullptr;
        FolderSystem *folderSystem = nullptr;
        FolderPicker *picker = nullptr;
        // Starts runs on local changes while the timer runs; without one, only the timer and the user do.
        FolderWatcher *watcher = nullptr;
        // Tells whether a folder's path still leads to the folder the user chose; without one, it is not asked.
        const FolderIdentityReader *identities = nullptr;
    };

    VellumixDesktopSyncService(VellumixAuthService &auth, VellumixCloudApiService &cloud, VellumixFileStore &files,
                               Platform platform, QObject *parent = nullptr);
    ~VellumixDesktopSyncService() override;

    // Folder configuration.
    QCoro::Task<> initialize();
    QList<VellumixSyncFolder> folders() const { return m_folders; }
    QCoro::Task<> chooseFolder();
    QCoro::Task<> createDefaultFolder();
    // Without a path, or with a blank one, every folder is unlinked.
    QCoro::Task<> unlinkFolder(std::optional<QString> path = std::nullopt);
    QCoro::Task<> openFolder(QString path);
    // Takes the folder now at the path (every configured folder without a path) as the one to synchronise.
    QCoro::Task<> confirmFolder(std::optional<QString> path = std::nullopt);
    // Folders whose path led to another folder at the last check: nothing is synchronised until confirmed.
    const QStringList &foldersAwaitingConfirmation() const { return m_replacedFolders; }

    // Scheduler and status.
    QCoro::Task<> startForAuthenticatedUser();
    QCoro::Task<> syncNow();
    // A run that also sends again the unchanged files whose cloud copy went missing.
    QCoro::Task<> restoreMissing();
    QCoro::Task<> refreshUsage(bool clearError = true);
    QCoro::Task<> pauseForSignOut();

    bool isConfigured() const { return !m_folders.isEmpty(); }
    bool syncEnabled() const { return m_syncEnabled; }
    bool isInitialized() const { return m_initialized; }
    bool isSyncing() const { return m_isSyncing; }
    bool usageLoaded() const { return m_usageLoaded; }
    // Whether the folder list of the signed-in account has been read; until then nothing about folders is known.
    bool foldersLoaded() const { return m_foldersLoaded; }
    // Why the storage figures could not be fetched; absent while they load or once they arrived.
    const std::optional<QString> &usageError() const { return m_usageError; }
    // A failure of an action on one folder (opening it, say): not the run's error, and it leaves the status alone.
    const std::optional<QString> &folderMessage() const { return m_folderMessage; }
    bool hasSyncTimer() const { return m_syncTimer != nullptr; }
    // Whether local changes start a run within seconds (else only the timer and the user start runs).
    bool watchesFolders() const;
    // Said once, when the folders cannot be watched and the timer alone keeps them in step.
    const std::optional<QString> &watchNotice() const { return m_watchNotice; }
    QString watchNoticeText() const { return m_watchNotice.value_or(QString()); }
    // Where synchronisation stands, in the order the states take precedence.
    enum class SyncState {
        SignedOut,
        Loading,  // the account's folder list is not read yet
        NoFolder,
        Paused,
        Syncing,
        Failed,   // the last operation left `errorMessage`
        // The last run completed but left cloud entries or local files it cannot synchronise here (a name
        // this system forbids, a place taken, a file gone from the cloud): `runNotice` names them. Not a
        // failure: it would never clear.
        DoneWithNotes,
        UpToDate,
    };
    Q_ENUM(SyncState)
    SyncState syncState() const;
    // The German label of `syncState`.
    QString statusLabel() const;
    // What the last completed run skipped, as one German message; absent when it skipped nothing.
    const std::optional<QString> &runNotice() const { return m_runNotice; }
    QString runNoticeText() const { return m_runNotice.value_or(QString()); }
    // The cloud paths of unchanged local files whose cloud copy the last completed run found missing; the
    // notice names them, and they go up again only when the user asks (`restoreMissing`).
    const QStringList &missingInCloud() const { return m_missingInCloud; }
    int missingInCloudCount() const { return int(m_missingInCloud.size()); }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // The text form of the failure behind `errorMessage`, for diagnostics; absent when the message has none.
    std::optional<QString> errorDetail() const;
    // Also the last successful run before this program started, from the account's history.
    const std::optional<QDateTime> &lastSyncAt() const { return m_lastSyncAt; }
    const RunHistory &history() const { return m_history; }
    const VellumixUsage &usage() const { return m_usage; }
    const VellumixSyncResult &lastResult() const { return m_lastResult; }
    // Whether runs bring down what other devices changed (keeping both versions when this one changed too).
    bool takesCloudChanges() const;
    QCoro::Task<> setTakesCloudChanges(bool enabled);
    // The German sentence that tells how many conflict copies the last run made; absent when none.
    std::optional<QString> conflictNotice() const;
    static QString conflictSentence(qsizetype count);

    // The message for the screen, decided by the failure's type and signs: the technical, session and
    // folder-access messages, else one of our own finished messages; a failure of no type of ours is read
    // by the rules of its text form.
    static QString friendlySyncError(const std::exception_ptr &failure);
    // The same from a failure's text form, all there is of a failure of no type of ours.
    static QString friendlySyncError(const QString &failureText);
    static QString cloudSafeFolderName(const QString &name);
    QString uniqueCloudPrefixForPath(const QString &path) const;

    // The screen's actions. They start the operation and return; its outcome arrives through `changed()`.
    Q_INVOKABLE void requestChooseFolder();
    Q_INVOKABLE void requestCreateDefaultFolder();
    Q_INVOKABLE void requestUnlinkFolder(const QString &path);
    Q_INVOKABLE void requestUnlinkAllFolders();
    Q_INVOKABLE void requestOpenFolder(const QString &path);
    // Confirms the folder and, when nothing else holds synchronisation back, starts a run.
    Q_INVOKABLE void requestConfirmFolder(const QString &path);
    Q_INVOKABLE void requestSyncNow();
    Q_INVOKABLE void requestRestoreMissing();
    // Switches automatic synchronisation back on after a pause (a sign-out pauses it) and starts a run.
    Q_INVOKABLE void requestResumeSync();
    Q_INVOKABLE void requestTakesCloudChanges(bool enabled);
    Q_INVOKABLE void dismissFolderMessage();
    QCoro::Task<> resumeSync();
    // Pauses synchronisation and then signs the user out.
    Q_INVOKABLE void requestSignOut();
    QCoro::Task<> signOut();

    // QML faces of the state above.
    QVariantList folderItems() const;
    int folderCount() const { return int(m_folders.size()); }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    QDateTime lastSyncAtValue() const { return m_lastSyncAt.value_or(QDateTime()); }
    qint64 usedBytes() const { return m_usage.usedBytes; }
    qint64 storageBytes() const { return m_usage.storageBytes; }
    qint64 fileCount() const { return m_usage.fileCount; }
    qint64 lastLocalFiles() const { return m_lastResult.localFiles; }
    qint64 lastUploaded() const { return m_lastResult.uploaded; }
    qint64 lastDownloaded() const { return m_lastResult.downloaded; }
    QString usageErrorText() const { return m_usageError.value_or(QString()); }
    QString folderMessageText() const { return m_folderMessage.value_or(QString()); }
    // The last runs' file events, newest first: maps of kind ("uploaded", "downloaded", "skipped",
    // "conflict"), path, reason (skipped ones) and at.
    QVariantList activityItems() const;
    // The last run's conflict copies: name, folder (to open) and path of each.
    QVariantList conflictCopyItems() const;
    QString conflictNoticeText() const { return conflictNotice().value_or(QString()); }

Q_SIGNALS:
    void changed();

private:
    struct FolderAccess {
        QList<VellumixSyncFolder> accessible;
        // Counts the missing ones too.
        qsizetype inaccessible = 0;
        QList<VellumixSyncFolder> missing;
    };
    using IdentityRecord = std::pair<QString, FolderIdentity>;
    struct IdentityCheck {
        QList<VellumixSyncFolder> replaced;
        QList<VellumixSyncFolder> unreadable;
        // Folders with no identity on record: recorded once a run over them succeeds.
        QList<IdentityRecord> unrecorded;
        bool holdsRun() const { return !replaced.isEmpty() || !unreadable.isEmpty(); }
    };

    void notifyListeners() { Q_EMIT changed(); }
    // The session and folder-access messages for what a failure points at; absent for anything else.
    static std::optional<QString> messageForSigns(const FailureSigns &signs);
    bool isSignedIn() const;
    // The common start of adding a folder: nothing while a run is in progress, and only for a signed-in user.
    bool beginFolderChange();
    void setError(std::optional<QString> message);
    // `errorMessage` takes the message; the failure's text form is kept beside it for diagnostics.
    void setFailure(QString message, const std::exception_ptr &failure);
    void recordDetail(const std::exception_ptr &failure);
    QCoro::Task<PreferencesStore *> openPreferences();
    // Makes the preferences hold the state of the account signed in now (see AccountStates) and reads its
    // run history; another account's state in memory goes.
    QCoro::Task<> adoptAccountState(QString userId);
    void forgetAccountState();
    // What this service holds of an account; the stored state and the index stay.
    void forgetShownState();
    // Adds the last run's file events to the history and saves it; a successful run records its figures too,
    // and its history must reach the disk.
    void recordRunEvents(bool succeeded);
    // A run held back before it began (a folder missing or refused): only how it ended is recorded.
    void recordHeldRun();
    // How the run that just ended stands, from the error and the notes now shown.
    void recordOutcome();
    // The figures and the outcome of the newest run on record, when it is not the one shown already.
    void showRecordedRuns();
    // Another program of this account wrote its record.
    void followRecordedRuns();
    static QList<VellumixSyncFolder> decodeFolders(const std::optional<QString> &text);
    QCoro::Task<> saveFolders(PreferencesStore &store);
    // Follows what another program of this user (vellumix-cli, say) stored: its folders, its switch, and
    // its sign-out, after which this program signs out too instead of going on under a session it no
    // longer has.
    QCoro::Task<> followStoredChanges(QStringList keys);
    QCoro::Task<std::optional<QString>> chooseDirectory();
    QCoro::Task<> chooseAndActivateFolder();
    QCoro::Task<> createAndActivateDefaultFolder();
    QCoro::Task<> activateFolder(QString path);
    QStringList ownFolders() const;
    // Why `path` cannot be a sync folder, in German; absent when it can.
    std::optional<QString> refusalFor(const QString &path) const;
    // The program's own folders below a sync folder, as the run excludes them.
    QStringList excludedFoldersBelow(const QString &root, const QStringList &own) const;
    bool samePath(const QString &path, const QString &other) const;
    QCoro::Task<FolderAccess> prepareConfiguredFolderAccesses();
    QCoro::Task<FolderSystem::DirectoryAccess> checkFolderAccess(VellumixSyncFolder folder);
    QCoro::Task<> stopFolderAccess(QString path);
    void reportInaccessible(const QList<VellumixSyncFolder> &inaccessible);
    void reportMissing(const VellumixSyncFolder &missing);
    QCoro::Task<std::optional<FolderIdentity>> readFolderIdentity(QString path);
    QCoro::Task<IdentityCheck> checkFolderIdentities(QList<VellumixSyncFolder> folders);
    QCoro::Task<> recordFolderIdentities(QList<IdentityRecord> records);
    QCoro::Task<> forgetFolderIdentity(PreferencesStore &store, QString path);
    void reportReplaced();
    QCoro::Task<> confirmFolderAndSync(QString path);
    void startTimer();
    void stopTimer();
    void setRunning(bool running);
    // The run over `roots`, the identities it records, the usage after it and its place in the history.
    QCoro::Task<> synchronizeAndRecord(QList<VellumixSyncRoot> roots, QList<IdentityRecord> unrecordedIdentities);
    void endRun();
    // Starts an operation from the screen; a failure that escapes it becomes the error message.
    void runFromScreen(QCoro::Task<> task);
    QCoro::Task<> guardScreenTask(QCoro::Task<> task);
    // Keeps a failure as `errorMessage`, with its text form beside it.
    KeepFailure keepAsError();

    VellumixAuthService &m_auth;
    VellumixCloudApiService &m_cloud;
    VellumixFileStore &m_files;
    Platform m_platform;

    QList<VellumixSyncFolder> m_folders;
    bool m_syncEnabled = false;
    bool m_initialized = false;
    bool m_followsStore = false;
    std::unique_ptr<SyncClock::Timer> m_syncTimer;
    std::unique_ptr<LocalChangeTrigger> m_changeTrigger;
    std::optional<QString> m_watchNotice;
    QStringList m_replacedFolders;
    bool m_isSyncing = false;
    // Set while a run waits for its folder access check, before `m_isSyncing` is; keeps a second run out.
    bool m_isPreparingRun = false;
    bool m_usageLoaded = false;
    bool m_foldersLoaded = false;
    // The account whose state is loaded here.
    std::optional<QString> m_stateOwner;
    RunHistory m_history;
    WatchedFile m_historyWatch;
    // The recorded outcome that `m_errorMessage` and `m_runNotice` show.
    std::optional<RunHistory::Outcome> m_shownOutcome;
    std::optional<QString> m_usageError;
    std::optional<QString> m_folderMessage;
    std::optional<QDateTime> m_lastSyncAt;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_runNotice;
    QStringList m_missingInCloud;
    QString m_errorDetail;
    QString m_errorDetailMessage; // the message `m_errorDetail` belongs to
    VellumixUsage m_usage;
    VellumixSyncResult m_lastResult;
};
