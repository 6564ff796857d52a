#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <functional>

// Not final: QML instantiates a subclass of every creatable type.
// Starts the signed-in area once per bootstrap: the sync service for the user and one unforced update
// check, neither awaited. The start is queued so that it runs after the build and the frame in progress.
class SyncBootstrapStarter : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(SyncBootstrapStarter)
public:
    explicit SyncBootstrapStarter(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    // What a start does; tests replace it to count starts.
    static std::function<void()> &startAction();

private:
    void start();
    bool m_started = false;
};
