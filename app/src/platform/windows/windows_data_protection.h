#pragma once

#include <optional>
#include <string>

// The stored session token, protected for the current Windows user with CryptProtectData and kept as text
// through ProtectedText.
//
// Qt adapter (Windows builds with Qt only): converts QString to UTF-8 with toStdString() and back with
// QString::fromStdString(); both calls are short and run on the calling thread.
class WindowsDataProtection final {
public:
    // Throws std::system_error when Windows refuses to protect the value; the value is never stored in the
    // clear instead.
    static std::string protect(const std::string &value);
    // A value not in protected form comes back unchanged; one that cannot be unprotected (another user's,
    // another machine's, damaged) reads as absent.
    static std::optional<std::string> unprotect(const std::string &stored);
};
