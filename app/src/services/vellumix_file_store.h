#pragma once

#include <QObject>

// The sync engine: the index of known files, the local scan and the reconciliation with the cloud.
class VellumixFileStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixFileStore)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY changed)
public:
    explicit VellumixFileStore(QObject *parent = nullptr);

    bool isLoaded() const { return m_isLoaded; }

Q_SIGNALS:
    void changed();

private:
    bool m_isLoaded = false;
};
