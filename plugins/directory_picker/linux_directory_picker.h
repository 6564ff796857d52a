#pragma once

#include "platform/folder_picker.h"

// The desktop's own folder dialog through Qt, opened without blocking the event loop.
class LinuxDirectoryPicker final : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> pickFolder(QString acceptLabel) override;
};
