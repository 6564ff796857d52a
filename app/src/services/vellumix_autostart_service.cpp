/*
 * Mirrors the system's login-start setting and signals changes; the state the system reports
 * counts, not the requested one, and without a LoginStart the setting stays off.
 */
#include "services/vellumix_autostart_service.h"

#include "platform/login_start.h"

#include <exception>

VellumixAutostartService::VellumixAutostartService(LoginStart *loginStart, QObject *parent)
    : QObject(parent), m_loginStart(loginStart)
{
    if (m_loginStart)
        m_enabled = m_loginStart->isEnabled();
}

void VellumixAutostartService::refresh()
{
    const bool enabled = m_loginStart && m_loginStart->isEnabled();
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Q_EMIT changed();
}

bool VellumixAutostartService::setEnabled(bool enabled)
{
    if (!m_loginStart) {
        m_errorMessage = QStringLiteral("Autostart wird auf diesem System nicht unterstützt.");
        Q_EMIT changed();
        return false;
    }
    m_errorMessage.reset();
    try {
        m_loginStart->setEnabled(enabled);
    } catch (const std::exception &error) {
        m_errorMessage = QString::fromUtf8(error.what());
    }
    // Read back after success and failure alike, so true means that no error occurred and the
    // system now reports the requested state.
    m_enabled = m_loginStart->isEnabled();
    Q_EMIT changed();
    return !m_errorMessage && m_enabled == enabled;
}
