#pragma once

#include <QObject>

// The client of the Vellumix cloud service. It holds nothing in memory: the session and the device id live
// in the preferences store.
class VellumixCloudApiService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixCloudApiService)
public:
    explicit VellumixCloudApiService(QObject *parent = nullptr);
};
