/*
 * Keeps the bare message beside the prefixed text that what() returns.
 */
#include "services/vellumix_update_exception.h"

VellumixUpdateException::VellumixUpdateException(const QString &message)
    : std::runtime_error("VellumixUpdateException: " + message.toStdString()), m_message(message)
{
}
