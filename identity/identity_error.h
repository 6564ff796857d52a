#pragma once

#include "net/failure_signs.h"

#include <QString>

#include <exception>
#include <string>

// A failure of the identity provider. `code` is the provider's short code ("wrong-password", ...) or empty
// when the failure carries none; `signs` say what it points at beyond the code; `what()` gives the text form.
class IdentityError final : public std::exception {
public:
    // A refusal in the identity server's words: code and message are read once here for what they say.
    IdentityError(QString code, QString message);
    // A failure this client raises itself, with what it knows of the cause.
    IdentityError(QString code, QString message, FailureSigns signs);

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const FailureSigns &signs() const { return m_signs; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_code;
    QString m_message;
    FailureSigns m_signs;
    std::string m_text;
};
