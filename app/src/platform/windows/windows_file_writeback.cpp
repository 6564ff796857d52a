#include "platform/file_writeback.h"

#include <io.h>
#include <windows.h>

void FileWriteback::start(QFileDevice &, qint64, qint64)
{
    // Windows has no request to start writing back a range: the final flush does all the work.
}

bool FileWriteback::finish(QFileDevice &file)
{
    if (!file.flush())
        return false;
    const int handle = file.handle();
    if (handle < 0)
        return false;
    return ::FlushFileBuffers(HANDLE(::_get_osfhandle(handle))) != 0;
}
