#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

// Asks the cloud service for the latest desktop release and remembers a postponed one.
class VellumixUpdateService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixUpdateService)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY changed)
public:
    explicit VellumixUpdateService(QObject *parent = nullptr);

    QCoro::Task<> checkForUpdates(bool force = false);
    bool isChecking() const { return m_isChecking; }

Q_SIGNALS:
    void changed();

private:
    bool m_isChecking = false;
};
