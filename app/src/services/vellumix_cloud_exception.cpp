/*
 * Builds the prefixed text once, so that what() can return a lasting pointer.
 */
#include "services/vellumix_cloud_exception.h"

VellumixCloudException::VellumixCloudException(QString message, FailureSigns signs)
    : m_message(std::move(message)), m_signs(signs),
      m_text(QStringLiteral("VellumixCloudException: %1").arg(m_message).toStdString())
{
}
