/*
 * Answers a folder request with the preset path, ignoring the label.
 */
#include "preset_folder_picker.h"

QCoro::Task<std::optional<QString>> PresetFolderPicker::pickFolder(QString)
{
    std::optional<QString> path = m_path;
    co_return path;
}
