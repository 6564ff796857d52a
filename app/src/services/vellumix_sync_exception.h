#pragma once

#include <QString>

#include <exception>
#include <string>

// A failure of a synchronisation run itself, with one finished German message. Its text form is
// "Exception: " and the message, so that the scheduler's message mapping shows exactly the message.
class VellumixSyncException final : public std::exception {
public:
    explicit VellumixSyncException(QString message);

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_message;
    std::string m_text;
};
