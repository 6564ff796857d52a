/*
 * Watches a file's folder, waits for its changes to settle, then compares the file's size and
 * times with those last seen. Changes to other files in the folder end at that comparison without
 * a signal.
 */
#include "utils/watched_file.h"

#include <QDir>
#include <QFileInfo>

namespace {

// What tells one version of the file from the next without reading it.
QByteArray signatureOf(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return {};
    return QByteArray::number(file.size()) + ' ' + QByteArray::number(file.lastModified().toMSecsSinceEpoch()) + ' '
        + QByteArray::number(file.metadataChangeTime().toMSecsSinceEpoch());
}

} // namespace

WatchedFile::WatchedFile(QObject *parent) : QObject(parent)
{
    // A replacement shows as several changes of the folder in a row.
    m_settle.setSingleShot(true);
    // Each folder change restarts this wait: changes at 0, 60 and 120 ms give one check at about
    // 220 ms.
    m_settle.setInterval(100);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
    connect(&m_settle, &QTimer::timeout, this, &WatchedFile::noteFolderChange);
}

void WatchedFile::watch(const QString &path)
{
    if (path == m_path)
        return;
    if (const QStringList folders = m_watcher.directories(); !folders.isEmpty())
        m_watcher.removePaths(folders);
    // A check still pending for the old path would otherwise run against the new one.
    m_settle.stop();
    m_path = path;
    if (m_path.isEmpty())
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    m_watcher.addPath(folder);
    m_seen = signatureOf(m_path);
}

void WatchedFile::noteFolderChange()
{
    // A missing file gives an empty signature, so its removal counts as a change too.
    QByteArray now = signatureOf(m_path);
    if (now == m_seen)
        return;
    m_seen = std::move(now);
    Q_EMIT changed();
}
