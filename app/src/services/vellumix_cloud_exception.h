#pragma once

#include <QString>

#include <exception>
#include <string>

// The one failure of the cloud client. `message` is a finished German text; `what()` reads
// "VellumixCloudException: {message}", the form the friendly-message mappings strip.
class VellumixCloudException final : public std::exception {
public:
    explicit VellumixCloudException(QString message);

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_message;
    std::string m_text;
};
