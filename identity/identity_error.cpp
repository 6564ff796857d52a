#include "identity/identity_error.h"

IdentityError::IdentityError(QString code, QString message)
    : m_code(std::move(code)), m_message(std::move(message))
{
    const QString text = m_code.isEmpty() ? QStringLiteral("[firebase_auth] %1").arg(m_message)
                                           : QStringLiteral("[firebase_auth/%1] %2").arg(m_code, m_message);
    m_text = text.toStdString();
}
