#pragma once

#include "platform/download_target.h"
#include "platform/local_file_status.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Where one cloud file goes inside its sync folder, and whether it may go there at all. A download is
// written to a hidden temporary file beside its target and moved into place only when complete; it never
// writes through a link and never replaces a local file that the run did not decide to replace.
class DownloadPlan final {
public:
    enum class Refusal {
        None,
        // The path cannot be kept whole inside the folder (see CloudPath::localParts).
        PathNotKept,
        NameNotAllowed,
        NameTooLong,
        PathTooLong,
        LinkOnTheWay,
        FileOnTheWay,
        TargetIsLink,
        FolderAtTarget,
        OtherAtTarget,
        // A local file holds the place that belongs to another cloud path.
        Occupied,
        // A local file appeared at the place after the scan; it wins, as every local file does.
        AppearedLocally,
        Incomplete,
        // No free name was found for a conflict copy, or one appeared at the chosen name.
        NoConflictName,
        // The drive refused a name on the way (FAT, exFAT and SMB refuse more characters than the system).
        NameRefused,
        // Another program holds the file right now; the next run tries again.
        Busy,
    };

    // `rootPath` joined with `parts`, platform separators.
    static QString targetOf(const QString &rootPath, const QStringList &parts);
    // Whether a file name is one of the hidden files a download is written to before it is moved into place.
    static bool isTemporaryName(const QString &fileName);

    // Blocking. `targetOf(rootPath, parts)` is the target. `canonical`: the target's own cloud path is
    // the cloud file's path. `writtenByThisRun`: this run already downloaded a file to that target.
    // Creates the folders on the way when the plan is accepted.
    static DownloadPlan prepare(const QString &rootPath, const QStringList &parts, bool canonical,
                                bool writtenByThisRun);
    // Blocking. A cloud copy that replaces the local file `parts` names, which the run's scan saw as
    // `scanned`. Should the local file differ from that right before the move, the download is kept beside
    // it as a conflict copy instead.
    static DownloadPlan prepareReplacement(const QString &rootPath, const QStringList &parts,
                                           const LocalFileStatus &scanned);
    // Blocking. A cloud copy kept beside the local file `parts` names, under a conflict copy's name that is
    // chosen when the download is complete: free locally and not `nameTaken` (by a cloud file, say).
    static DownloadPlan prepareConflictCopy(const QString &rootPath, const QStringList &parts, const QDateTime &at,
                                            std::function<bool(const QString &fileName)> nameTaken);

    struct Completion {
        bool placed = false;             // the file is at the target
        Refusal refusal = Refusal::None; // why not, when the user is to hear of it
        qint64 receivedBytes = 0;
        // Where the file went below the folder: `parts`, or the conflict copy's name beside it.
        QStringList placedParts;
        bool conflictCopy = false;
        // The name the drive refused, for NameRefused.
        QString refusedName;
    };

    // Called with where the finished temporary file goes, its size and its time of change right before it
    // is moved there; what it throws ends the download, the temporary file gone.
    using BeforePlacing = std::function<void(const QStringList &placedParts, qint64 sizeBytes, const QDateTime &modifiedAt)>;

    // Blocking. Moves the finished temporary file into place when it has `expectedBytes` (any size when
    // that is 0 or less: a listing without a size); on any answer but a placed file it is gone.
    Completion complete(qint64 expectedBytes, const BeforePlacing &beforePlacing = {}) const;
    // Blocking. The move alone; on any answer but Done the temporary file is gone.
    DownloadTarget::Commit commit() const;
    // Blocking. Removes the temporary file, if any.
    void discard() const;

    // The German sentence that names a skipped cloud file, empty for a refusal the user need not hear of.
    // `refusedName` is the name the drive refused, for NameRefused.
    static QString sentence(Refusal refusal, const QString &cloudPath, qint64 received = 0, qint64 expected = 0,
                            const QString &refusedName = {});

    QString rootPath;
    QStringList parts;
    QString target;    // platform separators
    QString temporary; // beside the target
    bool replace = false;
    Refusal refusal = Refusal::None;
    // The name the drive refused, for NameRefused.
    QString refusedName;
    // A replacement: the local file as the scan saw it.
    std::optional<LocalFileStatus> scannedLocal;
    // A conflict copy from the start, made at this time.
    std::optional<QDateTime> conflictAt;
    std::function<bool(const QString &fileName)> nameTaken;

private:
    // The name of a conflict copy beside the target that is free now; empty when there is none.
    QString freeConflictName(const QDateTime &at) const;
    bool localFileAsScanned() const;
    DownloadTarget::Commit commitTo(const QStringList &placedParts, bool replacing) const;
};
