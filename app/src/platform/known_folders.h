#pragma once

#include <QString>

#include <optional>

// Well-known folders of the platform and the names that the program's version block carries.
class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    // The user's roaming application-data folder; absent when the platform cannot tell.
    virtual std::optional<QString> roamingAppData() const = 0;
    virtual QString companyName() const = 0;
    virtual QString productName() const = 0;
};
