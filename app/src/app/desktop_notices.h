#pragma once

#include <QObject>
#include <QString>

class DesktopNotifier;
class VellumixDesktopSyncService;
class VellumixUpdateService;

// Tells the user, once, what they should hear about without opening the window: a run that failed after
// runs had succeeded (until one succeeds again), a newer release, and that local changes can only be picked
// up by the timer.
class DesktopNotices final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopNotices)
public:
    DesktopNotices(VellumixDesktopSyncService &sync, VellumixUpdateService &update, DesktopNotifier &notifier,
                   QObject *parent = nullptr);

private:
    void onSyncChanged();
    void onUpdateChanged();

    VellumixDesktopSyncService &m_sync;
    VellumixUpdateService &m_update;
    DesktopNotifier &m_notifier;
    bool m_wasSyncing = false;
    bool m_hadSuccess = false;
    bool m_failureAnnounced = false;
    bool m_watchNoticeAnnounced = false;
    QString m_announcedVersion;
};
