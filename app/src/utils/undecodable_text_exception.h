#pragma once

#include <QByteArray>

#include <stdexcept>
#include <string>

// The bytes of an answer are not valid in the charset they are read in. The text form,
// "FormatException: ...", is the text decoder's failure as the callers report it.
class UndecodableTextException final : public std::runtime_error {
public:
    explicit UndecodableTextException(const QByteArray &charset)
        : std::runtime_error("FormatException: the response body is not valid " + charset.toStdString())
    {
    }
};
