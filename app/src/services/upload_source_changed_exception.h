#pragma once

#include <QString>

#include <stdexcept>

// The local file changed while its blocks went up: the block list was not committed, so the blob keeps the
// content it had before.
class UploadSourceChangedException final : public std::runtime_error {
public:
    explicit UploadSourceChangedException(QString path)
        : std::runtime_error("changed while its blocks went up: " + path.toStdString()), m_path(std::move(path))
    {
    }

    const QString &path() const { return m_path; }

private:
    QString m_path;
};
