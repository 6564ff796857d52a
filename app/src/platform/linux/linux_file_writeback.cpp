/*
 * Starts writing a range to disk early, then makes the file durable at the end.
 */
#include "platform/file_writeback.h"

#include <fcntl.h>
#include <unistd.h>

void FileWriteback::start(QFileDevice &file, qint64 offset, qint64 length)
{
    const int handle = file.handle();
    if (handle >= 0 && length > 0)
        ::sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE);
}

bool FileWriteback::finish(QFileDevice &file)
{
    // Qt's buffer goes first, since fsync covers only what the kernel already has.
    if (!file.flush())
        return false;
    const int handle = file.handle();
    return handle >= 0 && ::fsync(handle) == 0;
}
