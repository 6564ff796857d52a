#include "services/vellumix_auth_exception.h"

VellumixAuthException::VellumixAuthException(QString message)
    : m_message(std::move(message)), m_text(QStringLiteral("VellumixAuthException: %1").arg(m_message).toStdString())
{
}
