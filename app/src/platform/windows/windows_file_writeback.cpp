#include "platform/file_writeback.h"

void FileWriteback::start(QFileDevice &, qint64, qint64)
{
    // Windows has no request to start writing back a range: the final flush does all the work.
}
