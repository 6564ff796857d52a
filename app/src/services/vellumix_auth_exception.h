#pragma once

#include <QString>

#include <exception>
#include <string>

// A failure raised by the authentication service. `what()` reads "VellumixAuthException: {message}".
class VellumixAuthException final : public std::exception {
public:
    explicit VellumixAuthException(QString message);

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_message;
    std::string m_text;
};
