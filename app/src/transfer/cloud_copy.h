#pragma once

#include <QDateTime>

#include <optional>

// What the listing says of a cloud copy that is being downloaded. A cut download goes on from where it
// stopped only while the listing still says the same; unknown (size 0), it starts again each time.
struct CloudCopy {
    qint64 sizeBytes = 0;
    std::optional<QDateTime> updatedAt;
};
