#pragma once

#include "platform/folder_identity_reader.h"

// The device and inode numbers of stat(2), which follows symbolic links.
class LinuxFolderIdentityReader final : public FolderIdentityReader {
public:
    std::optional<FolderIdentity> read(const std::filesystem::path &path) const override;
};
