#pragma once

#include <QDateTime>
#include <QString>

// The name a cloud version gets when it is kept beside a local file that changed too:
// "{name} (Konflikt {yyyy-MM-dd HHmm}).{ext}", with " (2)", " (3)", ... before the extension when that name
// is taken. The name stays within the 255 UTF-8 bytes a file name may have.
class ConflictCopyName final {
public:
    ConflictCopyName() = delete;

    // `at` is shown in local time; `number` 1 adds no number.
    static QString make(const QString &fileName, const QDateTime &at, int number = 1);
};
