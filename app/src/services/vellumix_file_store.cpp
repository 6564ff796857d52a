#include "services/vellumix_file_store.h"

#include "platform/file_lock.h"
#include "platform/preferences_store.h"
#include "services/account_states.h"
#include "services/vellumix_sync_exception.h"
#include "sync/index_writer.h"
#include "sync/local_scanner.h"
#include "sync/step_context.h"
#include "sync/sync_run.h"
#include "utils/local_file_exception.h"
#include "utils/off_thread.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

VellumixFileStore::VellumixFileStore(PreferencesStore &preferences, CloudFileClient &cloud, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_cloud(cloud), m_index(preferences)
{
    connect(&m_progress, &SyncProgress::changed, this, &VellumixFileStore::changed);
    connect(&m_preferences, &PreferencesStore::changedOnDisk, this, &VellumixFileStore::takeOverStoredChanges);
}

VellumixFileStore::~VellumixFileStore() = default;

void VellumixFileStore::readSettings()
{
    bool valid = false;
    const int limit = m_preferences.readText(transferLimitKey).value_or(QString()).trimmed().toInt(&valid);
    m_transferLimit = valid ? std::clamp(limit, 1, maxTransferLimit) : defaultTransferLimit;
    m_takesCloudChanges = m_preferences.readFlag(cloudChangesKey).value_or(false);
}

void VellumixFileStore::takeOverStoredChanges(const QStringList &keys)
{
    if (keys.contains(transferLimitKey) || keys.contains(cloudChangesKey))
        readSettings();
    // Another program's run changed the index: it is decoded again from what that run saved. A run of this
    // program holds the sync lock, so no other program's run can have changed it meanwhile.
    if (FileIndex::holdsAnyOf(keys) && !m_writer)
        m_index.forget();
    Q_EMIT changed();
}

void VellumixFileStore::forgetIndex()
{
    m_index.forget();
    m_takesCloudChanges = m_preferences.readFlag(cloudChangesKey).value_or(false);
    m_lastRunNotice.reset();
    m_lastRunSkipped.clear();
    m_lastRunMissingInCloud.clear();
    m_lastRun.clear();
    Q_EMIT changed();
}

QCoro::Task<> VellumixFileStore::settleJournal()
{
    co_await load();
    co_await beginRun();
    std::exception_ptr failure;
    try {
        co_await m_index.decode();
        co_await m_writer->takeOverJournal();
        co_await save();
        m_writer->clearJournal();
    } catch (...) {
        failure = std::current_exception();
    }
    endRun();
    if (failure)
        std::rethrow_exception(failure);
}

// ---- Index and settings --------------------------------------------------------------------------------

QCoro::Task<> VellumixFileStore::load()
{
    if (m_isLoaded)
        co_return;
    co_await m_preferences.open();
    readSettings();
    // The entries are decoded when they are first needed, on a worker when a run needs them: commands and
    // start-ups that never touch them do not pay for a large index.
    m_isLoaded = true;
    Q_EMIT changed();
}

QCoro::Task<> VellumixFileStore::setTransferLimit(int limit)
{
    co_await m_preferences.open();
    m_transferLimit = std::clamp(limit, 1, maxTransferLimit);
    co_await m_preferences.writeText(transferLimitKey, QString::number(m_transferLimit));
    Q_EMIT changed();
}

QCoro::Task<> VellumixFileStore::setTakesCloudChanges(bool enabled)
{
    co_await m_preferences.open();
    // The cloud records stay: the first run after switching on takes over what changed since they were made.
    m_takesCloudChanges = enabled;
    QList<std::pair<QString, std::optional<boost::json::value>>> values;
    values.append({cloudChangesKey, boost::json::value(enabled)});
    co_await m_preferences.writeValues(std::move(values));
    Q_EMIT changed();
}

void VellumixFileStore::prepareIndex()
{
    if (!m_index.isDecoded() && !m_index.isPreparing())
        m_index.prepare(load());
}

QCoro::Task<> VellumixFileStore::save()
{
    co_await m_preferences.open();
    co_await m_index.save();
}

void VellumixFileStore::upsert(VellumixFile entry)
{
    m_index.upsert(std::move(entry));
}

void VellumixFileStore::removeFilesOutside(const QSet<QString> &keptPaths)
{
    m_index.retainOnly(keptPaths);
}

// ---- Scan and hashing ----------------------------------------------------------------------------------

QCoro::Task<QList<VellumixFile>> VellumixFileStore::scanLocalFiles(QString directory, QString cleanedPrefix)
{
    VellumixSyncRoot root;
    root.localPath = std::move(directory);
    root.cloudPrefix = std::move(cleanedPrefix);
    co_return (co_await SyncRun::scan(std::move(root), files())).entries;
}

QCoro::Task<QString> VellumixFileStore::contentHash(QString path)
{
    const auto job = [path] { return LocalScanner::hashFile(path); };
    return runOffThread(job);
}

// ---- Runs ----------------------------------------------------------------------------------------------

QCoro::Task<VellumixSyncResult> VellumixFileStore::synchronizeDirectories(QList<VellumixSyncRoot> roots,
                                                                          std::optional<QString> account)
{
    std::exception_ptr failure;
    try {
        VellumixSyncResult result = co_await runSynchronization(std::move(roots), std::move(account));
        endRun();
        m_progress.finish();
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await keepFinishedWork();
    endRun();
    m_progress.finish();
    std::rethrow_exception(failure);
}

QCoro::Task<VellumixSyncResult> VellumixFileStore::runSynchronization(QList<VellumixSyncRoot> roots,
                                                                      std::optional<QString> account)
{
    co_await load();
    co_await beginRun();
    // Only under the sync lock is the owner of the settings certain until the run ends.
    if (const std::optional<QString> owner = AccountStates(m_preferences).owner(); account && owner && owner != account)
        throw VellumixSyncException(QStringLiteral("Ein anderes Vellumix-Konto hat eben die Einstellungen dieses "
                                                   "Computers übernommen. Bitte synchronisiere erneut."));
    m_lastRun.clear();
    m_runCancellation = std::make_shared<HttpCancellation>();
    const bool restoresMissing = std::exchange(m_restoresMissing, false);
    const StepContext context{m_cloud, m_progress, *m_writer, m_runCancellation, m_takesCloudChanges,
                              restoresMissing, [this](const QString &path) { Q_EMIT localFileWriting(path); }};
    SyncRun run(m_index, context, m_lastRun, {m_transferLimit, m_takesCloudChanges, restoresMissing});
    const VellumixSyncResult result = co_await run.run(std::move(roots));
    m_lastRunNotice = run.skipped().message();
    m_lastRunSkipped = run.skipped().sentences();
    m_lastRunMissingInCloud = run.missingInCloud();
    co_return result;
}

QCoro::Task<> VellumixFileStore::beginRun()
{
    const std::optional<QString> &preferencesPath = m_preferences.filePath();
    std::optional<QString> journalPath;
    if (preferencesPath) {
        const QDir folder = QFileInfo(*preferencesPath).dir();
        QDir().mkpath(folder.path());
        auto lock = std::make_unique<FileLock>(folder.filePath(runLockName));
        // Never waits: the lock is either free or held by a run that may take hours.
        if (!lock->tryLock()) {
            if (lock->error())
                throw LocalFileException(LocalFileException::Operation::WriteSettings, folder.filePath(runLockName),
                                         QString::fromStdString(lock->error().message()),
                                         LocalFileException::reasonFor(lock->error()));
            throw VellumixSyncException(QStringLiteral("Eine Synchronisierung läuft bereits."));
        }
        m_runLock = std::move(lock);
        journalPath = folder.filePath(journalName);
        // What another program's run saved since this one last read the preferences.
        co_await m_preferences.refresh();
    }
    m_writer = std::make_unique<IndexWriter>(m_index, journalPath);
}

void VellumixFileStore::endRun()
{
    m_writer.reset();
    m_runLock.reset();
}

QCoro::Task<> VellumixFileStore::keepFinishedWork()
{
    if (!m_writer || !m_writer->hasJournal() || !m_index.isDecoded())
        co_return;
    try {
        // Transfers that ended after the one that failed are in the journal only.
        co_await m_writer->takeOverJournal();
        if (m_writer->hasRecorded())
            co_await save();
        m_writer->clearJournal();
    } catch (...) {
        // The journal stays and the next run takes it over; the run's own failure is what the user hears.
    }
}

void VellumixFileStore::cancelRun()
{
    if (m_progress.isRunning() && m_runCancellation)
        m_runCancellation->cancel();
}
