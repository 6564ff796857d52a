#pragma once

#include "models/vellumix_file.h"
#include "sync/local_facts.h"
#include "sync/skip_notice.h"

#include <QString>

#include <exception>
#include <optional>

// What one file's step of a run found and did; applied to the index in the order of the steps.
struct StepOutcome {
    VellumixFile entry;
    QString changeKey;
    std::optional<QString> hash; // recorded when present
    bool dropHash = false;       // otherwise the recorded hash goes
    bool local = false;
    bool uploaded = false;
    bool downloaded = false;
    // The file changed while it was sent: neither its change key nor a hash may vouch for the cloud copy,
    // so both go and the next run sends it again.
    bool changedWhileSent = false;
    // A cloud file that was not downloaded, or a local file that was not sent, and why, for the run's
    // message; nothing of the path's records changes.
    std::optional<QString> skipped;
    SkipNotice::Side skippedSide = SkipNotice::Side::Cloud;
    // An unchanged local file kept although its cloud copy is missing: the run names it.
    bool missingInCloud = false;
    // Done, with something the user should know of it, for the run's notes.
    std::optional<QString> note;
    // What becomes of the record of the path's cloud copy (only while cloud changes are taken over).
    std::optional<QString> cloudRecord;
    // The cloud's version, kept beside the local file under a name of its own: a new local file.
    std::optional<VellumixFile> conflictCopy;
    QString conflictCopyChangeKey;
    QString conflictCopyHash;
    // A failure after the transfer: the entry and its change key still count, then the run ends.
    std::exception_ptr failureAfterwards;
    // What the step sent or received.
    qint64 movedBytes = 0;

    // A local file that stays as the cloud has it: its entry with the cloud's facts (the listing's, else
    // the index's), its change key, and the hash when one is known.
    static StepOutcome kept(const VellumixFile &scanned, const LocalFacts &facts, std::optional<QString> hash);
    // Nothing was done at `path`, for the reason `sentence` gives.
    static StepOutcome skippedAt(const QString &path, QString sentence);
    // The local file `scanned` could not be read right now: it is tried again next run, decided as if this
    // run had not seen it.
    static StepOutcome unreadable(const VellumixFile &scanned);
};
