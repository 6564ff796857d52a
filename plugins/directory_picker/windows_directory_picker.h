#pragma once

#include "platform/folder_picker.h"

// The shell's own folder dialog (IFileOpenDialog), owned by the program's active window.
class WindowsDirectoryPicker final : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> pickFolder(QString acceptLabel) override;
};
