#pragma once

#include <QString>

#include <filesystem>

// Paths between Qt and the standard library: the system's own encoding on Linux, UTF-16 on Windows (where a
// path made from UTF-8 bytes would be read in the ANSI code page). Every path crosses here.
std::filesystem::path toFileSystemPath(const QString &path);
QString fromFileSystemPath(const std::filesystem::path &path);
