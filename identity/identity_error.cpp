/*
 * Builds the error's text form, which serves both as the what() text and as the input from which
 * signs are read.
 */
#include "identity/identity_error.h"

namespace {

QString textFormOf(const QString &code, const QString &message)
{
    return code.isEmpty() ? QStringLiteral("[firebase_auth] %1").arg(message)
                          : QStringLiteral("[firebase_auth/%1] %2").arg(code, message);
}

} // namespace

IdentityError::IdentityError(QString code, QString message)
    : IdentityError(code, message, FailureSigns::read(textFormOf(code, message)))
{
}

// The text is built from the members because the parameters have been moved from by then.
IdentityError::IdentityError(QString code, QString message, FailureSigns signs)
    : m_code(std::move(code)), m_message(std::move(message)), m_signs(signs),
      m_text(textFormOf(m_code, m_message).toStdString())
{
}
