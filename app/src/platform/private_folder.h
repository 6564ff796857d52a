#pragma once

#include <QString>

// A folder whose files are for the user's eyes only (the preferences hold the session and the names of the
// user's files).
class PrivateFolder final {
public:
    PrivateFolder() = delete;

    // Linux: takes away the rights of group and others (the files in it are made 0600 anyway); the user's
    // own rights stay, so a folder the user made read-only stays so. Windows: nothing to do, a folder in the
    // user's profile is the user's alone.
    static void keepToOwner(const QString &folder);
};
