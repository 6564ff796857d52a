#include "services/vellumix_cloud_exception.h"

VellumixCloudException::VellumixCloudException(QString message)
    : m_message(std::move(message)), m_text(QStringLiteral("VellumixCloudException: %1").arg(m_message).toStdString())
{
}
