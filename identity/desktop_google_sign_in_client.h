#pragma once

#include "identity/identity_provider.h"

// The desktop has no Google Sign-In client session of its own to end: initialising and disconnecting
// succeed without doing anything.
class DesktopGoogleSignInClient final : public GoogleSignInClient {
public:
    QCoro::Task<> initialize() override;
    QCoro::Task<> disconnect() override;
};
