#pragma once

#include <QString>

#include <exception>
#include <string>

// A failure of the identity provider. `code` is the provider's short code ("wrong-password", ...) or empty
// when the failure carries none; `what()` gives the text form that the message mappings read.
class IdentityError final : public std::exception {
public:
    IdentityError(QString code, QString message);

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_code;
    QString m_message;
    std::string m_text;
};
