#pragma once

#include "net/failure_signs.h"

#include <QString>

#include <exception>
#include <string>

// The one failure of the cloud client. `message` is a finished German text; `signs` say what it points at
// (a refused session, say), set from the answer's status or read once from the service's own words;
// `what()` reads "VellumixCloudException: {message}", the form the friendly-message mappings strip.
class VellumixCloudException final : public std::exception {
public:
    explicit VellumixCloudException(QString message, FailureSigns signs = {});

    const QString &message() const { return m_message; }
    const FailureSigns &signs() const { return m_signs; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_message;
    FailureSigns m_signs;
    std::string m_text;
};
