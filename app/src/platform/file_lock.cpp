/*
 * Both ways of locking go through `take`, differing only in whether they wait.
 */
#include "platform/file_lock.h"

FileLock::FileLock(QString path) : m_path(std::move(path)) {}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::lock()
{
    return take(true);
}

bool FileLock::tryLock()
{
    return take(false);
}
