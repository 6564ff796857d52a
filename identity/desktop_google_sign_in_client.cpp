/*
 * Completes both tasks without suspending, so awaiting callers continue at once.
 */
#include "identity/desktop_google_sign_in_client.h"

QCoro::Task<> DesktopGoogleSignInClient::initialize()
{
    co_return;
}

QCoro::Task<> DesktopGoogleSignInClient::disconnect()
{
    co_return;
}
