#pragma once

#include "platform/known_folders.h"

#include <QString>

#include <optional>

// Where the preferences file lives: the roaming application-data folder, then the company name, then the
// product name, each made safe as a Windows folder name.
namespace PreferencesLocation {

QString sanitizeFolderName(const QString &name);
std::optional<QString> filePath(const KnownFolders &folders);

} // namespace PreferencesLocation
