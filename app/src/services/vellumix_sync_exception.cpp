/*
 * Builds the what() text from m_message, which is declared first and so is already initialised.
 */
#include "services/vellumix_sync_exception.h"

VellumixSyncException::VellumixSyncException(QString message)
    : m_message(std::move(message)), m_text(("Exception: " + m_message).toStdString())
{
}
