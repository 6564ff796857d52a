#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

// The configured sync folders, the periodic run and the status shown on the sync screen.
class VellumixDesktopSyncService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixDesktopSyncService)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY changed)
public:
    explicit VellumixDesktopSyncService(QObject *parent = nullptr);

    QCoro::Task<> startForAuthenticatedUser();
    bool isSyncing() const { return m_isSyncing; }

Q_SIGNALS:
    void changed();

private:
    bool m_isSyncing = false;
};
