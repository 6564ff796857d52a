#pragma once

#include "net/http_client.h"

#include <QString>

#include <stdexcept>

// The connection failed while a file's bytes were on their way: the transport's failure with the file it
// was moving, so the user learns which one.
class CloudTransferException final : public HttpTransportException {
public:
    enum class Direction { Upload, Download };

    CloudTransferException(Direction direction, QString path, const HttpTransportException &cause)
        : HttpTransportException(std::string(direction == Direction::Upload ? "upload of " : "download to ")
                                     + path.toStdString() + ": " + cause.what(),
                                 cause.kind()),
          m_direction(direction), m_path(std::move(path))
    {
    }

    Direction direction() const { return m_direction; }
    const QString &path() const { return m_path; }

private:
    Direction m_direction;
    QString m_path;
};
