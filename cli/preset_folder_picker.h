#pragma once

#include "platform/folder_picker.h"

// The folder picker of the command line: it "picks" the path given on the command line, so adding a folder
// goes through the same guards as a choice in the dialog.
class PresetFolderPicker final : public FolderPicker {
public:
    void preset(std::optional<QString> path) { m_path = std::move(path); }
    QCoro::Task<std::optional<QString>> pickFolder(QString acceptLabel) override;

private:
    std::optional<QString> m_path;
};
