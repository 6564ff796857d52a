#pragma once

#include "platform/known_folders.h"

// XDG data home stands in for the roaming application-data folder; the names match the Windows version block.
class LinuxKnownFolders final : public KnownFolders {
public:
    std::optional<QString> roamingAppData() const override;
    QString companyName() const override;
    QString productName() const override;
};
