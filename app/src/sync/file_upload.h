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

    // The outcome holds the cloud's answer as the file's entry; a file that changed while it was sent is
    // marked so, and goes up again next run. `knownHash` is the file's hash when the run took one.
    static QCoro::Task<StepOutcome> send(const StepContext &context, VellumixFile scanned, LocalFacts facts,
                                         std::optional<QString> knownHash);
};
