#pragma once

#include <QDateTime>
#include <QString>

// What a run did to one file, for the list of recent events.
struct VellumixFileEvent {
    enum class Kind { Uploaded, Downloaded, Skipped, Conflict };

    Kind kind = Kind::Uploaded;
    // The file's path below its sync folder's cloud prefix, as the cloud names it.
    QString path;
    // Why a skipped file was skipped: the run's own sentence, which names the file.
    QString reason;
    QDateTime at;

    bool operator==(const VellumixFileEvent &other) const = default;
};
