#pragma once

#include <QString>

#include <stdexcept>

// A failed release check. The check swallows it; the text form is "VellumixUpdateException: {message}".
class VellumixUpdateException final : public std::runtime_error {
public:
    explicit VellumixUpdateException(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};
