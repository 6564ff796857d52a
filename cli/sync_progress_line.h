#pragma once

#include <QMetaObject>

class VellumixFileStore;

// While a run is in progress, one line on a terminal's stderr, rewritten in place: files done of total and
// the current file. Nothing when stderr is not a terminal.
class SyncProgressLine final {
    Q_DISABLE_COPY_MOVE(SyncProgressLine)
public:
    explicit SyncProgressLine(VellumixFileStore &files);
    ~SyncProgressLine();

    // Clears the line.
    void finish();

private:
    void draw();

    VellumixFileStore &m_files;
    QMetaObject::Connection m_connection;
    bool m_drawn = false;
};
