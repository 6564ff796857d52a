#pragma once

#include <QString>

#include <functional>

// Runs `work` without the power to read every file. Tests run as root here, and root reads a file whatever
// its mode: then `work` runs in a child process that gives up root for the "nobody" account, after
// `owned` and everything in it were handed to that account and the folders above it made passable.
// Otherwise `work` runs in this process. Answers what `work` answers; 99 when root could not be given up,
// 98 when the child did not end normally.
int runUnprivileged(const QString &owned, const std::function<int()> &work);
