#pragma once

#include "models/remote_cloud_file.h"
#include "models/vellumix_file.h"
#include "models/vellumix_sync_root.h"
#include "sync/local_facts.h"
#include "utils/ordered_text_map.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class RunLookups;

// What a run does with one file of a folder, decided before any byte moves.
struct PlannedStep {
    enum class Action {
        // Unchanged since the last run and known in the cloud: the entry stays as it is.
        Keep,
        // The change key differs but a hash is on record: the file is hashed first, and only a different
        // hash makes it a change (see SyncPlan::decide).
        HashThenDecide,
        Upload,
        // The cloud copy changed elsewhere and replaces the unchanged local file.
        TakeCloud,
        // Both changed: the cloud copy goes beside the local file, which then goes up.
        KeepBoth,
        // A cloud file this folder lacks.
        Download,
    };

    Action action = Action::Keep;
    // The local file's place in the folder's scan (its entry and facts), for every action but Download.
    qsizetype local = -1;
    LocalFacts facts;
    // The cloud file to download and where it goes below the folder, for Download.
    const RemoteCloudFile *remote = nullptr;
    QStringList parts;
    // What the step is expected to move, for the run's byte total before it has decided.
    qint64 expectedBytes = 0;
};

// The steps of one folder: its local files in the order scanned, then the cloud files it lacks in the
// order listed. Each path comes once, so no step changes what another one finds.
struct FolderPlan {
    QList<PlannedStep> steps;
    // Cloud entries refused before any transfer, with the run's sentence for each.
    struct Refused {
        QString path;
        QString sentence;
    };
    QList<Refused> refused;
    // The cloud paths of this folder that the index keeps; entries of other paths are forgotten.
    QSet<QString> keptPaths;
};

// Decides a folder's steps from what is known before anything moves: the folder's scan, the listing and
// the index. Reads no file and asks no peer, so a worker runs it and a table of cases tests it.
class SyncPlan final {
public:
    SyncPlan() = delete;

    // The index as a folder's plan reads it: copies of the stored maps, taken after the folders before it
    // were done.
    struct IndexMaps {
        OrderedTextMap localState;
        OrderedTextMap localHashState;
        OrderedTextMap cloudState;
    };

    // `foldsCase`: the folder's drive finds names whatever their case, so a cloud file whose path differs
    // from a local file's, or from one downloaded before it, in case alone has no place of its own there.
    // `restoresMissing`: an unchanged file whose cloud copy is missing goes up again (the user asked);
    // otherwise it stays as it is and the run names it.
    static FolderPlan planFolder(const RunLookups &lookups, const IndexMaps &index, const QList<VellumixFile> &scanned,
                                 const VellumixSyncRoot &root, bool takesCloudChanges, bool foldsCase = false,
                                 bool restoresMissing = false);
    // The local files' steps alone (the folder's first steps, or new files such as conflict copies).
    static FolderPlan planLocalFiles(const RunLookups &lookups, const IndexMaps &index,
                                     const QList<VellumixFile> &files, bool takesCloudChanges,
                                     bool restoresMissing = false);

    static LocalFacts factsOf(const RunLookups &lookups, const IndexMaps &index, const VellumixFile &scanned);
    // What becomes of a local file once it is known whether its content changed.
    static PlannedStep::Action decide(const LocalFacts &facts, bool localChanged, bool takesCloudChanges,
                                      bool restoresMissing = false);
    // The sentence for a cloud file left out because its path differs from `twin` in case alone.
    static QString caseTwinSentence(const QString &cloudPath, const QString &twin);
    // The bytes a local file's step is expected to move, whatever the hash then decides.
    static qint64 expectedBytes(const VellumixFile &scanned, const LocalFacts &facts, bool takesCloudChanges);
};
