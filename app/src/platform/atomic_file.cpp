/*
 * Ties the steps of an atomic replacement together, with failures and destruction both ending in
 * discard.
 */
#include "platform/atomic_file.h"

AtomicFile::AtomicFile(QString path) : m_path(std::move(path)) {}

AtomicFile::~AtomicFile()
{
    discard();
}

QString AtomicFile::errorText() const
{
    return QString::fromStdString(m_error.message());
}

void AtomicFile::fail(std::error_code error)
{
    // An empty code would look like success to the caller of replace, so it becomes io_error.
    m_error = error ? error : std::make_error_code(std::errc::io_error);
    discard();
}

std::error_code AtomicFile::replace(const QString &path, QByteArrayView bytes)
{
    AtomicFile file(path);
    if (file.open() && file.write(bytes) && file.commit())
        return {};
    return file.error();
}
