#pragma once

#include <QString>

#include <system_error>

// An exclusive lock that programs of one user take on a lock file to work one at a time: flock on Linux,
// LockFileEx on Windows. The system lets it go when the holder ends, however it ends, so a killed
// program never leaves it taken. Held until unlock or destruction.
class FileLock final {
    Q_DISABLE_COPY_MOVE(FileLock)
public:
    explicit FileLock(QString path);
    ~FileLock();

    // Waits until the lock is free, then takes it. Blocks: call it off the UI thread.
    bool lock();
    // Takes the lock when it is free; answers false at once when another holds it.
    bool tryLock();
    void unlock();
    bool isLocked() const { return m_locked; }
    // Why the lock file could not be opened or locked; empty when another holder was all that stood in the way.
    std::error_code error() const { return m_error; }

private:
    bool take(bool wait);

    QString m_path;
    std::error_code m_error;
    bool m_locked = false;
    // The open lock file: a file descriptor on Linux, a HANDLE on Windows; -1 when none is open.
    qintptr m_handle = -1;
};
