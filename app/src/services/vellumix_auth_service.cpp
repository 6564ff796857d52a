#include "services/vellumix_auth_service.h"

VellumixAuthService::VellumixAuthService(IdentityProvider *identity, QObject *parent)
    : QObject(parent), m_identity(identity)
{
}

QCoro::Task<> VellumixAuthService::initialize()
{
    if (m_isInitialized)
        co_return;
    if (m_identity) {
        m_isFirebaseReady = m_identity->hasApps();
        if (m_isFirebaseReady)
            m_currentUser = m_identity->currentUser();
    }
    m_isInitialized = true;
    notifyListeners();
}

QString VellumixAuthService::accountLabel() const
{
    if (m_currentUser) {
        if (const QString name = m_currentUser->displayName.trimmed(); !name.isEmpty())
            return name;
        if (const QString email = m_currentUser->email.trimmed(); !email.isEmpty())
            return email;
        return QStringLiteral("Registriertes Vellumix Konto");
    }
    return QStringLiteral("Nicht angemeldet");
}
