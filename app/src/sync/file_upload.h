#pragma once

#include "models/vellumix_file.h"
#include "sync/local_facts.h"
#include "sync/step_outcome.h"

#include <QCoro/QCoroTask>

#include <optional>

struct StepContext;

// The upload of one local file, replacing its cloud copy when it has one.
class FileUpload final {
public:
    FileUpload() = delete;

    // The outcome holds the cloud's answer as the file's entry. A file that changes while it is sent goes
    // again, a few times at most; then the cloud keeps a whole earlier version (a note, and the next run
    // sends the file) or, where the blob store took a mix of versions, the run fails and the next one
    // sends the file again. `knownHash` is the file's hash when the run took one.
    static QCoro::Task<StepOutcome> send(const StepContext &context, VellumixFile scanned, LocalFacts facts,
                                         std::optional<QString> knownHash);

private:
    enum class Sent {
        Whole,      // the cloud holds the file as it was decided on
        Superseded, // the cloud holds one whole version of it, but the file changed since
        Withheld,   // the file changed meanwhile; the blob store kept its previous content
        Torn,       // the file changed while it was read, and the blob store took the mix
    };
    struct Tried {
        Sent sent = Sent::Whole;
        StepOutcome outcome;
        std::optional<QString> sentHash;
    };

    static QCoro::Task<Tried> sendOnce(const StepContext &context, const VellumixFile &scanned,
                                       const LocalFacts &facts, const std::optional<QString> &knownHash);
    static QCoro::Task<StepOutcome> settle(const StepContext &context, Tried tried, const VellumixFile &scanned,
                                           std::optional<QString> knownHash);
    static StepOutcome giveUp(const StepContext &context, Tried tried, const VellumixFile &scanned);
};
