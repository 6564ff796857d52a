/*
 * Passes the range to `sync_file_range` on Linux only; its result is ignored.
 */
#include "platform/file_writeback.h"

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

void FileWriteback::start(QFileDevice &file, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    const int handle = file.handle();
    // To the system, length 0 means through the file's end.
    if (handle >= 0 && length > 0)
        ::sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}
