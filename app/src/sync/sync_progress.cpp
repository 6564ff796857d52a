/*
 * Keeps the state of a run for the screens and limits how often they are told of it. Each Transfer
 * owns an entry in the in-flight list, found again by its id; its callback updates that entry, and
 * the current names and bytes are then summed anew from the list. When a Transfer ends, its bytes
 * move into the run's count. Most changes go through notify, which may delay the signal, while
 * finish signals at once.
 */
#include "sync/sync_progress.h"

#include <QStringList>

namespace {

constexpr int noticeIntervalMs = 100;

} // namespace

QString SyncProgress::nameOf(Phase phase)
{
    switch (phase) {
    case Phase::Idle:
        return QStringLiteral("idle");
    case Phase::Listing:
        return QStringLiteral("listing");
    case Phase::Scanning:
        return QStringLiteral("scanning");
    case Phase::Uploading:
        return QStringLiteral("uploading");
    case Phase::Downloading:
        return QStringLiteral("downloading");
    }
    return QStringLiteral("idle");
}

SyncProgress::SyncProgress(QObject *parent) : QObject(parent)
{
    m_trailingNotice.setSingleShot(true);
    connect(&m_trailingNotice, &QTimer::timeout, this, &SyncProgress::emitNow);
}

void SyncProgress::enter(Phase phase)
{
    // Only the step out of Idle resets the counts, so later stages of the same run add to them.
    if (m_phase == Phase::Idle) {
        m_filesDone = 0;
        m_filesTotal = 0;
        m_runBytesDone = 0;
        m_runBytesTotal = 0;
    }
    m_phase = phase;
    notify();
}

void SyncProgress::addFiles(qint64 count)
{
    m_filesTotal += count;
    notify();
}

void SyncProgress::fileDone()
{
    ++m_filesDone;
    notify();
}

void SyncProgress::expectBytes(qint64 bytes)
{
    m_runBytesTotal += bytes;
    notify();
}

// If 500 bytes are expected in all and a step counted as 100 moved none, the total falls to 400.
// No notice is sent here; the new total shows with the next one.
void SyncProgress::settleBytes(qint64 moved, qint64 expected)
{
    // The moved bytes were counted as they went; the total now holds what the step really did.
    m_runBytesTotal += moved - expected;
}

void SyncProgress::finish()
{
    m_phase = Phase::Idle;
    m_filesDone = 0;
    m_filesTotal = 0;
    m_currentFileName.clear();
    m_currentBytesDone = 0;
    m_currentBytesTotal = 0;
    m_runBytesDone = 0;
    m_runBytesTotal = 0;
    // A Transfer still alive after this finds no entry and adds 0 bytes. The last id is not reset,
    // so it cannot match an entry of a later run.
    m_inFlight.clear();
    emitNow();
}

void SyncProgress::refreshTransfers()
{
    QStringList names;
    qint64 done = 0;
    qint64 total = 0;
    for (const auto &transfer : std::as_const(m_inFlight)) {
        names.append(transfer.name);
        done += transfer.done;
        total += transfer.total;
    }
    m_currentFileName = names.join(QStringLiteral(", "));
    m_currentBytesDone = done;
    m_currentBytesTotal = total;
    notify();
}

void SyncProgress::notify()
{
    // The first notice goes out at once, as the clock is not yet valid. A change 30 ms after a
    // notice starts a 70 ms timer, and further changes before it fires start no second one.
    if (!m_lastNotice.isValid() || m_lastNotice.elapsed() >= noticeIntervalMs) {
        emitNow();
        return;
    }
    // Too soon: one trailing notice carries whatever the state is by then.
    if (!m_trailingNotice.isActive())
        m_trailingNotice.start(int(noticeIntervalMs - m_lastNotice.elapsed()));
}

void SyncProgress::emitNow()
{
    m_trailingNotice.stop();
    // Restarted before the signal, so a directly connected slot that changes the state again meets
    // the limit instead of signalling recursively.
    m_lastNotice.start();
    Q_EMIT changed();
}

SyncProgress::Transfer::Transfer(SyncProgress &progress, Phase direction, const QString &name, qint64 total)
    : m_progress(progress), m_id(++progress.m_lastTransferId)
{
    m_progress.m_inFlight.append(InFlight{m_id, direction, name, 0, qMax<qint64>(0, total)});
    m_progress.refreshTransfers();
}

SyncProgress::Transfer::~Transfer()
{
    // What the file moved stays in the run's bytes; its step corrects the total once it is applied.
    m_progress.m_runBytesDone += moved();
    const quint64 id = m_id;
    // The last file in flight leaves its direction as the phase until the next one starts: the screen does
    // not flicker between two files.
    if (m_progress.m_inFlight.size() == 1 && m_progress.m_phase != Phase::Idle)
        m_progress.m_phase = m_progress.m_inFlight.front().direction;
    // Removed only after its bytes and direction were read. The refresh then takes its bytes out
    // of the current ones, so bytesDone stays the same.
    m_progress.m_inFlight.removeIf([id](const InFlight &transfer) { return transfer.id == id; });
    m_progress.refreshTransfers();
}

qint64 SyncProgress::Transfer::moved() const
{
    for (const auto &transfer : std::as_const(m_progress.m_inFlight))
        if (transfer.id == m_id)
            return transfer.done;
    return 0;
}

CloudTransferProgress SyncProgress::Transfer::callback() const
{
    // Holds the id, not the Transfer: a call after the Transfer ended changes no entry. The
    // SyncProgress itself must still exist.
    return [progress = &m_progress, id = m_id](qint64 done, qint64 total) {
        for (auto &transfer : progress->m_inFlight)
            if (transfer.id == id) {
                // A running total, not an increment; a negative total keeps the one known so far.
                transfer.done = done;
                if (total >= 0)
                    transfer.total = total;
            }
        progress->refreshTransfers();
    };
}
