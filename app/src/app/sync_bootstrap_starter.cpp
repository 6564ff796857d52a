/*
 * Queues a start when QML has completed the object, then runs a replaceable process-wide action
 * that hands two service tasks to DetachedTasks.
 */
#include "app/sync_bootstrap_starter.h"

#include "app/service_accessors.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_update_service.h"
#include "utils/detached_tasks.h"

SyncBootstrapStarter::SyncBootstrapStarter(QObject *parent) : QObject(parent) {}

void SyncBootstrapStarter::componentComplete()
{
    QMetaObject::invokeMethod(this, &SyncBootstrapStarter::start, Qt::QueuedConnection);
}

std::function<void()> &SyncBootstrapStarter::startAction()
{
    static std::function<void()> action = [] {
        // Both run on their own; their results and failures stay inside the services.
        auto &tasks = DetachedTasks::instance();
        tasks.start(vellumixDesktopSyncService().startForAuthenticatedUser(), QStringLiteral("Starting the sync service"));
        tasks.start(vellumixUpdateService().checkForUpdates(false), QStringLiteral("The update check"));
    };
    // The reference is to the one static action, so assigning to it changes what later starts of
    // any starter run.
    return action;
}

void SyncBootstrapStarter::start()
{
    // Each object starts at most once, even if several queued calls reach it.
    if (m_started)
        return;
    m_started = true;
    startAction()();
}
