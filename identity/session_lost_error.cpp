/*
 * Composes the text of a lost session from its cause and the underlying exception, and maps
 * provider codes to causes. With AccountDeleted and a detail saying "gone", the text is
 * "SessionLostError: account deleted: gone".
 */
#include "identity/session_lost_error.h"

namespace {

const char *causeName(SessionLostError::Cause cause)
{
    switch (cause) {
    case SessionLostError::Cause::AccountDisabled:
        return "account disabled";
    case SessionLostError::Cause::AccountDeleted:
        return "account deleted";
    case SessionLostError::Cause::SignInExpired:
        return "sign-in expired or revoked";
    case SessionLostError::Cause::StoredSignInUnreadable:
        return "stored sign-in unreadable";
    case SessionLostError::Cause::StoredSignInDamaged:
        return "stored sign-in damaged";
    }
    return "session lost";
}

std::string detailText(const std::exception_ptr &detail)
{
    if (!detail)
        return {};
    // An exception_ptr gives no direct access to its message, so it is rethrown and caught here;
    // one not derived from std::exception adds no text.
    try {
        std::rethrow_exception(detail);
    } catch (const std::exception &error) {
        return std::string(": ") + error.what();
    } catch (...) {
        return {};
    }
}

} // namespace

SessionLostError::SessionLostError(Cause cause, std::exception_ptr detail)
    : m_cause(cause), m_detail(std::move(detail)),
      m_text(std::string("SessionLostError: ") + causeName(cause) + detailText(m_detail))
{
}

std::optional<SessionLostError::Cause> SessionLostError::causeForCode(const QString &code)
{
    if (code == u"user-disabled")
        return Cause::AccountDisabled;
    if (code == u"user-not-found")
        return Cause::AccountDeleted;
    if (code == u"user-token-expired" || code == u"invalid-user-token")
        return Cause::SignInExpired;
    // An empty or any other code yields no cause, so the caller can tell such failures from a lost
    // session.
    return std::nullopt;
}
