#pragma once

#include <QString>

// The signed-in account as the identity provider reports it.
struct IdentityUser {
    QString uid;
    QString email;
    QString displayName;
    bool emailVerified = false;

    bool operator==(const IdentityUser &) const = default;
};
