#pragma once

#include "models/vellumix_file.h"
#include "sync/run_journal.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class FileIndex;

// The one way a run changes the index while it holds the sync lock. A finished transfer is written to the
// journal as it ends, in any order; its outcome reaches the index in step order. Should the program be
// killed before the index is saved, the next run takes the journal over first, so nothing it finished is
// forgotten.
class IndexWriter final {
    Q_DISABLE_COPY_MOVE(IndexWriter)
public:
    // Without a journal path (preferences only in memory) nothing is written down.
    IndexWriter(FileIndex &index, std::optional<QString> journalPath);
    ~IndexWriter();

    // Safe from any thread. Fails with LocalFileException when the line cannot be written (a full disk):
    // what it would record must then not happen.
    void writeDown(const RunJournal::Record &record);
    // The journal's lines (a killed run's, or this run's after a failure) into the index.
    QCoro::Task<> takeOverJournal();
    // Once the index with everything the journal holds is saved.
    void clearJournal();

    // A file as a step left it; see FileIndex::record.
    void record(VellumixFile entry, const QString &changeKey, const std::optional<QString> &hash, bool dropHash,
                bool changedWhileSent);
    void setCloudRecord(const QString &path, const QString &record);

    // Whether the run writes a journal: with preferences kept in memory only, there is nothing to take over.
    bool hasJournal() const { return m_journal != nullptr; }
    // Whether anything reached the index since the writer was made: only then does a failed run save.
    bool hasRecorded() const { return m_recorded; }

private:
    FileIndex &m_index;
    std::unique_ptr<RunJournal> m_journal;
    bool m_recorded = false;
};
