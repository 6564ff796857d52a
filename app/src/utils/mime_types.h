#pragma once

#include <QString>

#include <optional>

// MIME types by file extension only: the text after the last "." of the path, looked up in the
// shared-mime-info table. Nothing for a path without extension or an unknown one.
namespace MimeTypes {

std::optional<QString> forPath(const QString &path);

} // namespace MimeTypes
