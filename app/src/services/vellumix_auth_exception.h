#pragma once

#include "net/failure_signs.h"

#include <QString>

#include <exception>
#include <string>

// A failure raised by the authentication service. `signs` say what it points at where the message alone
// would not (a fallback that names the missing configuration); `what()` reads "VellumixAuthException: {message}".
class VellumixAuthException final : public std::exception {
public:
    explicit VellumixAuthException(QString message, FailureSigns signs = {});

    const QString &message() const { return m_message; }
    const FailureSigns &signs() const { return m_signs; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_message;
    FailureSigns m_signs;
    std::string m_text;
};
