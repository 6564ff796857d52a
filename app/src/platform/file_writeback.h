#pragma once

#include <QFileDevice>

// Getting a large file that is being written front to back onto the disk while it is still arriving, so
// that making it durable at the end waits for its last stretch only, not for all of it.
class FileWriteback final {
public:
    FileWriteback() = delete;
    // Asks the system to start writing this range of the open file to disk and returns without waiting.
    // Bytes still in the device's own buffer are not in that range yet. Where the system has no such
    // request (Windows), nothing happens and the final flush does all the work.
    static void start(QFileDevice &file, qint64 offset, qint64 length);
    // Blocking. Flushes the device and has the system put everything written on the disk; false when it
    // could not.
    static bool finish(QFileDevice &file);
};
