/*
 * Redraws a progress line on stderr whenever the file store reports a change, provided stderr is a
 * terminal. Drawing marks the line as present, so that finish() erases only what was drawn.
 * Calling finish() before destruction is fine, as the destructor's second call then finds nothing
 * to erase.
 */
#include "sync_progress_line.h"

#include "services/vellumix_file_store.h"
#include "utils/file_formatters.h"

#include <cstdio>
#include <unistd.h>

SyncProgressLine::SyncProgressLine(VellumixFileStore &files) : m_files(files)
{
    if (::isatty(STDERR_FILENO))
        m_connection = QObject::connect(&files, &VellumixFileStore::changed, [this] { draw(); });
}

SyncProgressLine::~SyncProgressLine()
{
    finish();
}

void SyncProgressLine::draw()
{
    if (!m_files.isRunning())
        return;
    QString line = QStringLiteral("%1 von %2 Dateien").arg(m_files.filesDone()).arg(m_files.filesTotal());
    if (m_files.bytesTotal() > 0)
        line += QStringLiteral(" · %1 von %2")
                    .arg(FileFormatters::formatFileSize(m_files.bytesDone()),
                         FileFormatters::formatFileSize(m_files.bytesTotal()));
    if (!m_files.currentFileName().isEmpty())
        line += QStringLiteral(" · ") + m_files.currentFileName();
    // The carriage return and ESC[K wipe the previous text first, as a shorter line would
    // otherwise leave its tail behind.
    std::fprintf(stderr, "\r\033[K%s", line.left(120).toLocal8Bit().constData());
    std::fflush(stderr);
    m_drawn = true;
}

void SyncProgressLine::finish()
{
    // Disconnected before erasing, so that no later change draws the line again.
    QObject::disconnect(m_connection);
    if (m_drawn) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_drawn = false;
    }
}
