#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

// Tells when another program has written a small file that it replaces atomically (a new file renamed
// over the old one). The folder is watched rather than the file: a replaced file is a new one, which a
// watch on the old one would never see.
class WatchedFile final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WatchedFile)
public:
    explicit WatchedFile(QObject *parent = nullptr);

    // Replaces what was watched; an empty path watches nothing. The file's folder is made when missing,
    // so that a file written there later is seen.
    void watch(const QString &path);

Q_SIGNALS:
    // Once per burst of writes, on the thread that made this object.
    void changed();

private:
    void noteFolderChange();

    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QString m_path;
    QByteArray m_seen;
};
