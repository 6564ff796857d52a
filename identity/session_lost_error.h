#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

// Why no user is signed in although one was: the identity provider ended the session itself (the account
// was disabled or deleted, its sign-in revoked or expired) or could not take up the remembered one.
class SessionLostError final : public std::exception {
public:
    enum class Cause {
        AccountDisabled,
        AccountDeleted,
        SignInExpired,
        // The stored sign-in, or the key that protects it, could not be read; `detail` says why. It stays
        // on disk, so the user is back once it can be read again.
        StoredSignInUnreadable,
        // The stored sign-in was read but cannot be opened: damaged, or protected by another key.
        StoredSignInDamaged,
    };

    SessionLostError(Cause cause, std::exception_ptr detail);

    // The cause of a refused renewal from the provider's short code; absent when the code does not end a
    // session.
    static std::optional<Cause> causeForCode(const QString &code);

    Cause cause() const { return m_cause; }
    // The failure behind it (the provider's refusal, a file's), or null.
    const std::exception_ptr &detail() const { return m_detail; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    Cause m_cause;
    std::exception_ptr m_detail;
    std::string m_text;
};
