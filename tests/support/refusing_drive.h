#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>

// A folder on the test file system of tests/fuse (refusing_fs), which behaves as the FAT, exFAT and SMB
// drives users sync on: mounted over a backing folder of its own while this object lives.
class RefusingDrive final {
public:
    enum class Trait {
        // Names with <>:"|?*\, control characters or a trailing space or point cannot be created.
        RefusesNames,
        // Neither a rename that must not replace nor a hard link works.
        NoReplaceOps,
        // Names are found whatever their case.
        FoldsCase,
    };

    explicit RefusingDrive(const QList<Trait> &traits);
    ~RefusingDrive();
    RefusingDrive(const RefusingDrive &) = delete;
    RefusingDrive &operator=(const RefusingDrive &) = delete;

    // Empty when mounted; else why not (no /dev/fuse, the file system not built), for GTEST_SKIP.
    const QString &unavailable() const { return m_unavailable; }
    // The mounted folder.
    const QString &path() const { return m_mountPoint; }

private:
    QTemporaryDir m_dir;
    QString m_mountPoint;
    QString m_unavailable;
    bool m_mounted = false;
};
