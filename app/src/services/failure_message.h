#pragma once

#include "net/failure_signs.h"

#include <QString>

#include <exception>
#include <optional>

// What a user is told about a failure. Failures of the transport, of decoding an answer and of the local
// disk each get one German message here, whatever the system's own text says; that text stays in the
// failure's text form for diagnostics.
namespace FailureMessage {

// The failure's full text form (`what()`), details included.
QString textForm(const std::exception_ptr &failure);

// The German message for a transport, decoding, file-system or desktop-program failure; absent for others.
std::optional<QString> technical(const std::exception_ptr &failure);

// The finished German message that one of our own exceptions carries; absent for any other failure.
std::optional<QString> ownMessage(const std::exception_ptr &failure);

// Why the identity provider has no user for a SessionLostError (the account disabled or deleted, the sign-in
// expired, the stored sign-in unreadable); absent for any other failure.
std::optional<QString> sessionLost(const std::exception_ptr &failure);

// What one of our failures points at beyond its type (a refused session, a cancelled sign-in); empty for
// any other failure.
FailureSigns signs(const std::exception_ptr &failure);

// Whether the failure is of a type of ours, so that its type, kind and signs say what it is; of any other
// failure only the text form is known.
bool isOwnKind(const std::exception_ptr &failure);

// Said when a failure is neither technical nor one of ours: its text is not meant for a user.
QString unexpected();

// For texts of the form "… konnte nicht … werden: {error}": a short German reason.
QString reasonText(const std::exception_ptr &failure);

} // namespace FailureMessage
