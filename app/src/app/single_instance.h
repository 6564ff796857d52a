#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One desktop client per user: the first process listens on a local socket only its user can reach; a
// later one connects, asks it to bring its window forward, and ends.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)
public:
    // `scope` tells users (and profiles) apart, e.g. the folder of the preferences file.
    explicit SingleInstance(const QString &scope, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one to run; false when a running one was asked to come forward.
    bool claim();
    QString serverName() const { return m_name; }

Q_SIGNALS:
    // A later start asked this process to show its window.
    void activationRequested();

private:
    bool askRunningInstance() const;
    bool listen();

    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};
