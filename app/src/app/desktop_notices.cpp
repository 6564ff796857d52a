/*
 * Turns the change signals of the sync and update services into desktop notifications. The
 * handlers receive no details, so they read the service afresh and compare it with remembered
 * flags to find what is new. Each flag is set before notify() is called and its result is not
 * checked, so a notice that could not be shown is not retried.
 */
#include "app/desktop_notices.h"

#include "platform/desktop_notifier.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_update_service.h"

DesktopNotices::DesktopNotices(VellumixDesktopSyncService &sync, VellumixUpdateService &update,
                               DesktopNotifier &notifier, QObject *parent)
    : QObject(parent), m_sync(sync), m_update(update), m_notifier(notifier)
{
    connect(&m_sync, &VellumixDesktopSyncService::changed, this, &DesktopNotices::onSyncChanged);
    connect(&m_update, &VellumixUpdateService::changed, this, &DesktopNotices::onUpdateChanged);
    // Taken over so that a run already under way is recognised when it ends.
    m_wasSyncing = m_sync.isSyncing();
    // A release found before the signal was connected would otherwise go unannounced.
    onUpdateChanged();
}

void DesktopNotices::onSyncChanged()
{
    if (m_sync.watchNotice() && !m_watchNoticeAnnounced) {
        m_watchNoticeAnnounced = true;
        m_notifier.notify(QStringLiteral("Vellumix"), *m_sync.watchNotice());
    }
    const bool finished = m_wasSyncing && !m_sync.isSyncing();
    m_wasSyncing = m_sync.isSyncing();
    if (!finished)
        return;
    const bool failed = m_sync.errorMessage() && !m_sync.errorMessage()->trimmed().isEmpty();
    if (!failed) {
        m_hadSuccess = true;
        m_failureAnnounced = false;
        return;
    }
    // Runs ending in success, failure, failure, success, failure give two notices, for the second
    // and the fifth.
    if (!m_hadSuccess || m_failureAnnounced)
        return;
    m_failureAnnounced = true;
    m_notifier.notify(QStringLiteral("Synchronisierung fehlgeschlagen"), *m_sync.errorMessage());
}

void DesktopNotices::onUpdateChanged()
{
    const auto &release = m_update.latestRelease();
    if (!release || !release->updateAvailable || release->isDismissed || release->version == m_announcedVersion)
        return;
    m_announcedVersion = release->version;
    m_notifier.notify(QStringLiteral("Neue Version verfügbar"),
                      QStringLiteral("Vellumix %1 ist verfügbar.").arg(release->version));
}
