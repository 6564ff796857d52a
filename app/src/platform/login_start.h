#pragma once

#include <QString>

// Whether the desktop client starts with the user's session. The system's own entry is the setting: there is
// no copy of it anywhere else, so the client, the command line and the system's settings always agree.
class LoginStart {
public:
    virtual ~LoginStart() = default;
    virtual bool isEnabled() const = 0;
    // Fails with std::runtime_error carrying a German message.
    virtual void setEnabled(bool enabled) = 0;
};
