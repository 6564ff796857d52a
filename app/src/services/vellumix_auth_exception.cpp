/*
 * Builds the prefixed text once, because what() returns a pointer into m_text.
 */
#include "services/vellumix_auth_exception.h"

VellumixAuthException::VellumixAuthException(QString message, FailureSigns signs)
    : m_message(std::move(message)), m_signs(signs),
      m_text(QStringLiteral("VellumixAuthException: %1").arg(m_message).toStdString())
{
}
