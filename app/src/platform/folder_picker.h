#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The native folder picker. Gives the chosen folder, or nothing when the dialog was cancelled.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString acceptLabel) = 0;
};
