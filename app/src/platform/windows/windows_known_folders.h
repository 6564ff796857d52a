#pragma once

#include "platform/known_folders.h"

// RoamingAppData and the names in the version block of the desktop program, Vellumix.exe beside the running
// program (vellumix-cli.exe sits there too and has no version block of its own). Without that program the
// running one's block is read, and without a block the names the version block carries.
class WindowsKnownFolders final : public KnownFolders {
public:
    WindowsKnownFolders();

    std::optional<QString> roamingAppData() const override;
    QString companyName() const override;
    QString productName() const override;

private:
    QString m_companyName;
    QString m_productName;
};
