#pragma once

#include "models/vellumix_file.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

// What a run finished, written down the moment it finishes it, one line per file beside the preferences.
// The index itself is saved when a run ends; should the run be killed first, the next run takes these
// lines over before it decides anything, so a file this run downloaded is never taken for a new local
// file and sent back over a newer cloud version. A download is written down before it takes its place:
// a line whose file never arrived only makes the next run fetch it again.
//
// Only the program that holds the sync lock writes, reads or removes it.
class RunJournal final {
    Q_DISABLE_COPY_MOVE(RunJournal)
public:
    struct Record {
        VellumixFile entry;
        QString changeKey;
        std::optional<QString> hash;
        // The file changed while it was sent: nothing may vouch for the cloud copy.
        bool changedWhileSent = false;
    };

    explicit RunJournal(QString path);

    // Adds a line; safe from any thread. Fails with LocalFileException when the line cannot be written (a
    // full disk): what it would record must then not happen.
    void append(const Record &record);
    // The lines of runs that did not end; a line cut off by a kill is left out.
    QList<Record> read() const;
    // Forgets every line, once the index holds them.
    void clear();

    const QString &path() const { return m_path; }

    static Record fromLine(QByteArrayView line, bool *valid);
    static QByteArray toLine(const Record &record);

private:
    QString m_path;
    QMutex m_mutex;
    QFile m_file;
};
