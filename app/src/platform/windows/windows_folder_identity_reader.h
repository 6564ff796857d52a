#pragma once

#include "platform/folder_identity_reader.h"

// The volume serial number and file index of GetFileInformationByHandle, read through a handle opened on the
// path itself: symbolic links and junctions on the way are followed to the folder they lead to.
class WindowsFolderIdentityReader final : public FolderIdentityReader {
public:
    std::optional<FolderIdentity> read(const std::filesystem::path &path) const override;
};
