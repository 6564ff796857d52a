#pragma once

#include <optional>
#include <string>

// Small secrets protected for the current Windows user with CryptProtectData: raw bytes in, raw bytes out.
//
// WindowsDataProtection is the DataProtection over it.
class Win32DataProtection final {
public:
    // Throws std::system_error when Windows refuses to protect the value; the value is never stored in the
    // clear instead.
    static std::string protect(const std::string &plain);
    // Absent when the bytes cannot be unprotected (another user's, another machine's, damaged).
    static std::optional<std::string> unprotect(const std::string &protectedBytes);
};
