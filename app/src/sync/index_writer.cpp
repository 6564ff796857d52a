/*
 * Passes a run's results on to the index and, when a journal exists, to the journal. Transfers go
 * down with writeDown; after a kill, takeOverJournal replays those lines through record, and
 * clearJournal may follow once the index is saved.
 */
#include "sync/index_writer.h"

#include "sync/cloud_change_rule.h"
#include "sync/file_index.h"
#include "utils/off_thread.h"
#include "utils/time_slice.h"

IndexWriter::IndexWriter(FileIndex &index, std::optional<QString> journalPath) : m_index(index)
{
    if (journalPath)
        m_journal = std::make_unique<RunJournal>(*journalPath);
}

IndexWriter::~IndexWriter() = default;

void IndexWriter::writeDown(const RunJournal::Record &record)
{
    if (m_journal)
        m_journal->append(record);
}

QCoro::Task<> IndexWriter::takeOverJournal()
{
    if (!m_journal)
        co_return;
    // The worker reads through a RunJournal of its own, built on a copied path, so it never
    // touches the file object that append uses.
    const auto read = [path = m_journal->path()] { return RunJournal(path).read(); };
    const QList<RunJournal::Record> records = co_await runOffThread(read);
    TimeSlice slice;
    for (const RunJournal::Record &line : records) {
        // A line without a hash passes dropHash as true; going through record also sets
        // m_recorded.
        record(line.entry, line.changeKey, line.hash, !line.hash, line.changedWhileSent);
        // A finished transfer: both sides held this version, whatever the record said before it.
        m_index.setCloudRecord(line.entry.relativePath, CloudChangeRule::seenOnNextListing());
        if (slice.isOver())
            co_await slice.pause();
    }
}

void IndexWriter::clearJournal()
{
    if (m_journal)
        m_journal->clear();
}

void IndexWriter::record(VellumixFile entry, const QString &changeKey, const std::optional<QString> &hash,
                         bool dropHash, bool changedWhileSent)
{
    m_recorded = true;
    m_index.record(std::move(entry), changeKey, hash, dropHash, changedWhileSent);
}

void IndexWriter::setCloudRecord(const QString &path, const QString &record)
{
    m_index.setCloudRecord(path, record);
}
