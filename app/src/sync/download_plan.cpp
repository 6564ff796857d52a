#include "sync/download_plan.h"

#include "utils/file_system_path.h"

#include "sync/conflict_copy_name.h"
#include "sync/local_scanner.h"
#include "utils/local_file_exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> toParts(const QStringList &parts)
{
    std::vector<fs::path> result;
    result.reserve(size_t(parts.size()));
    for (const QString &part : parts)
        result.push_back(toFileSystemPath(part));
    return result;
}

QString joined(const QString &folder, const QString &name)
{
    if (folder.endsWith(u'/') || folder.endsWith(QDir::separator()))
        return folder + name;
    return folder + QDir::separator() + name;
}

// Hidden and ending in ".part": the scan never picks it up, even when a run is killed before it is gone.
QString temporaryName()
{
    return QStringLiteral(".vellumix-%1.part").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
}

// A cloud path as the user can read it: control characters (a NUL among them) shown as a replacement mark.
QString readable(const QString &cloudPath)
{
    QString text = cloudPath;
    for (QChar &c : text)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = QChar(0xFFFD);
    return text;
}

DownloadPlan::Refusal refusalFor(DownloadTarget::NameProblem problem)
{
    switch (problem) {
    case DownloadTarget::NameProblem::None:
        return DownloadPlan::Refusal::None;
    case DownloadTarget::NameProblem::NotAllowed:
        return DownloadPlan::Refusal::NameNotAllowed;
    case DownloadTarget::NameProblem::NameTooLong:
        return DownloadPlan::Refusal::NameTooLong;
    case DownloadTarget::NameProblem::PathTooLong:
        return DownloadPlan::Refusal::PathTooLong;
    }
    return DownloadPlan::Refusal::NameNotAllowed;
}

// A failure of the system while a download is placed, as the write it was: the path alone does not say so.
LocalFileException asWriteFailure(LocalFileException::Operation operation, const fs::filesystem_error &error)
{
    return LocalFileException(operation, fromFileSystemPath(error.path1()), QString::fromLocal8Bit(error.what()),
                              LocalFileException::reasonFor(error.code()));
}

} // namespace

bool DownloadPlan::isTemporaryName(const QString &fileName)
{
    return fileName.startsWith(QLatin1String(".vellumix-")) && fileName.contains(QLatin1String(".part"));
}

QString DownloadPlan::targetOf(const QString &rootPath, const QStringList &parts)
{
    // In the system's own separators throughout, as the scan gives local paths: a root given with "/" on
    // Windows must not make the same file a second path.
    return QDir::toNativeSeparators(joined(rootPath, parts.join(QDir::separator())));
}

DownloadPlan DownloadPlan::prepare(const QString &rootPath, const QStringList &parts, bool canonical,
                                   bool writtenByThisRun)
{
    DownloadPlan plan;
    plan.rootPath = rootPath;
    plan.parts = parts;
    plan.target = targetOf(rootPath, parts);

    const fs::path root = toFileSystemPath(rootPath);
    const std::vector<fs::path> names = toParts(parts);
    plan.refusal = refusalFor(DownloadTarget::nameProblem(root, names));
    if (plan.refusal != Refusal::None)
        return plan;

    const DownloadTarget::Inspection inspection = DownloadTarget::inspect(root, names);
    if (inspection.blockedOnTheWay) {
        plan.refusal = inspection.linkOnTheWay ? Refusal::LinkOnTheWay : Refusal::FileOnTheWay;
        return plan;
    }
    switch (inspection.target) {
    case DownloadTarget::Kind::Absent:
        break;
    case DownloadTarget::Kind::Link:
        plan.refusal = Refusal::TargetIsLink;
        return plan;
    case DownloadTarget::Kind::Folder:
        plan.refusal = Refusal::FolderAtTarget;
        return plan;
    case DownloadTarget::Kind::Other:
        plan.refusal = Refusal::OtherAtTarget;
        return plan;
    case DownloadTarget::Kind::File:
        // The local file of another cloud path is never replaced. The file of this path is replaced only
        // where the run decided so: the scan passes it over (empty, or a name never synchronised), or this
        // run wrote it (a second listing entry with the same path).
        if (!canonical) {
            plan.refusal = Refusal::Occupied;
            return plan;
        }
        if (!writtenByThisRun && inspection.sizeBytes > 0 && !LocalScanner::isSkippedName(parts.last())) {
            plan.refusal = Refusal::AppearedLocally;
            return plan;
        }
        plan.replace = true;
        break;
    }

    bool created = false;
    try {
        created = DownloadTarget::createFolders(root, names);
    } catch (const fs::filesystem_error &error) {
        if (!DownloadTarget::isNameRefusal(error.code()))
            throw asWriteFailure(LocalFileException::Operation::CreateFolder, error);
        plan.refusal = Refusal::NameRefused;
        plan.refusedName = fromFileSystemPath(error.path1().filename());
        return plan;
    }
    if (!created) {
        plan.refusal = Refusal::LinkOnTheWay;
        return plan;
    }
    const QString folder = parts.size() > 1 ? joined(rootPath, parts.mid(0, parts.size() - 1).join(QDir::separator()))
                                            : rootPath;
    // A name the drive refuses is found before its bytes are fetched, on every run it stays in the cloud.
    if (inspection.target == DownloadTarget::Kind::Absent) {
        bool takes = true;
        try {
            takes = DownloadTarget::takesName(toFileSystemPath(folder), names.back());
        } catch (const fs::filesystem_error &error) {
            throw asWriteFailure(LocalFileException::Operation::WriteFile, error);
        }
        if (!takes) {
            plan.refusal = Refusal::NameRefused;
            plan.refusedName = parts.last();
            return plan;
        }
    }
    plan.temporary = joined(folder, temporaryName());
    return plan;
}

DownloadPlan DownloadPlan::prepareReplacement(const QString &rootPath, const QStringList &parts,
                                              const LocalFileStatus &scanned)
{
    // The run decided to replace this very file: the same checks as for one it wrote itself.
    DownloadPlan plan = prepare(rootPath, parts, true, true);
    plan.scannedLocal = scanned;
    return plan;
}

DownloadPlan DownloadPlan::prepareConflictCopy(const QString &rootPath, const QStringList &parts, const QDateTime &at,
                                               std::function<bool(const QString &fileName)> nameTaken)
{
    DownloadPlan plan = prepare(rootPath, parts, true, true);
    plan.replace = false;
    plan.conflictAt = at;
    plan.nameTaken = std::move(nameTaken);
    return plan;
}

DownloadPlan::Completion DownloadPlan::complete(qint64 expectedBytes, const BeforePlacing &beforePlacing) const
{
    Completion completion;
    const QFileInfo received(temporary);
    completion.receivedBytes = received.size();
    if (expectedBytes > 0 && completion.receivedBytes != expectedBytes) {
        discard();
        completion.refusal = Refusal::Incomplete;
        return completion;
    }
    completion.placedParts = parts;
    // A local file that changed after the scan is the user's newer work: the cloud copy goes beside it.
    completion.conflictCopy = conflictAt || (scannedLocal && !localFileAsScanned());
    if (completion.conflictCopy) {
        const QString name = freeConflictName(conflictAt.value_or(QDateTime::currentDateTime()));
        if (name.isEmpty()) {
            discard();
            completion.refusal = Refusal::NoConflictName;
            return completion;
        }
        completion.placedParts.last() = name;
    }
    if (beforePlacing) {
        try {
            beforePlacing(completion.placedParts, completion.receivedBytes, received.lastModified());
        } catch (...) {
            discard();
            throw;
        }
    }
    DownloadTarget::Commit committed = DownloadTarget::Commit::Done;
    try {
        committed = commitTo(completion.placedParts, replace && !completion.conflictCopy);
    } catch (const fs::filesystem_error &error) {
        // The temporary file is gone with the failure.
        if (DownloadTarget::isNameRefusal(error.code())) {
            completion.refusal = Refusal::NameRefused;
            completion.refusedName = completion.placedParts.last();
            return completion;
        }
        if (DownloadTarget::isBusy(error.code())) {
            completion.refusal = Refusal::Busy;
            return completion;
        }
        throw asWriteFailure(LocalFileException::Operation::WriteFile, error);
    }
    switch (committed) {
    case DownloadTarget::Commit::Done:
        completion.placed = true;
        break;
    case DownloadTarget::Commit::TargetIsLink:
        completion.refusal = Refusal::TargetIsLink;
        break;
    case DownloadTarget::Commit::TargetAppeared:
        // The user's new file stays; a conflict copy's bytes are still in the cloud for the next run.
        completion.refusal = completion.conflictCopy ? Refusal::NoConflictName : Refusal::AppearedLocally;
        break;
    }
    return completion;
}

bool DownloadPlan::localFileAsScanned() const
{
    std::optional<LocalFileStatus> now;
    try {
        now = LocalFileStatus::read(toFileSystemPath(target));
    } catch (const std::filesystem::filesystem_error &) {
        return false;
    }
    // Gone meanwhile: nothing of the user's is in the way.
    if (!now)
        return true;
    return now->isRegularFile && now->sizeBytes == scannedLocal->sizeBytes
        && now->modifiedMsecs == scannedLocal->modifiedMsecs;
}

QString DownloadPlan::freeConflictName(const QDateTime &at) const
{
    const QString folder = QFileInfo(target).path();
    for (int number = 1; number <= 100; ++number) {
        const QString name = ConflictCopyName::make(parts.last(), at, number);
        if (nameTaken && nameTaken(name))
            continue;
        std::error_code error;
        const auto status = fs::symlink_status(toFileSystemPath(joined(folder, name)), error);
        if (error && error != std::errc::no_such_file_or_directory)
            return {};
        if (status.type() == fs::file_type::not_found)
            return name;
    }
    return {};
}

DownloadTarget::Commit DownloadPlan::commit() const
{
    return commitTo(parts, replace);
}

DownloadTarget::Commit DownloadPlan::commitTo(const QStringList &placedParts, bool replacing) const
{
    // The folders are looked at once more right before the move: one may have been swapped for a link
    // while the bytes arrived.
    if (DownloadTarget::inspect(toFileSystemPath(rootPath), toParts(placedParts)).blockedOnTheWay) {
        discard();
        return DownloadTarget::Commit::TargetIsLink;
    }
    return DownloadTarget::commit(toFileSystemPath(temporary), toFileSystemPath(targetOf(rootPath, placedParts)),
                                  replacing);
}

void DownloadPlan::discard() const
{
    if (!temporary.isEmpty())
        QFile::remove(temporary);
}

QString DownloadPlan::sentence(Refusal refusal, const QString &cloudPath, qint64 received, qint64 expected,
                               const QString &refusedName)
{
    const QString skipped = QStringLiteral("Die Cloud-Datei „%1“ wurde übersprungen, weil ").arg(readable(cloudPath));
    switch (refusal) {
    case Refusal::None:
    case Refusal::AppearedLocally:
        return {};
    case Refusal::PathNotKept:
        return skipped + QStringLiteral("ihr Pfad leere Namen, „.“ oder „..“ enthält.");
    case Refusal::NameNotAllowed:
        return skipped + QStringLiteral("ihr Name auf diesem System nicht erlaubt ist.");
    case Refusal::NameTooLong:
        return skipped + QStringLiteral("ein Name in ihrem Pfad für dieses System zu lang ist.");
    case Refusal::PathTooLong:
        return skipped + QStringLiteral("ihr Pfad für dieses System zu lang ist.");
    case Refusal::LinkOnTheWay:
        return skipped + QStringLiteral("ein Ordner auf ihrem Weg ein Link ist.");
    case Refusal::FileOnTheWay:
        return skipped + QStringLiteral("auf ihrem Weg eine lokale Datei statt eines Ordners liegt.");
    case Refusal::TargetIsLink:
        return skipped + QStringLiteral("an ihrer Stelle ein Link liegt.");
    case Refusal::FolderAtTarget:
        return skipped + QStringLiteral("an ihrer Stelle ein lokaler Ordner liegt.");
    case Refusal::OtherAtTarget:
        return skipped + QStringLiteral("an ihrer Stelle etwas anderes als eine Datei liegt.");
    case Refusal::Occupied:
        return skipped + QStringLiteral("an ihrer Stelle schon eine andere lokale Datei liegt.");
    case Refusal::NoConflictName:
        return QStringLiteral("Die Cloud-Fassung von „%1“ wurde nicht übernommen, weil neben der lokalen Datei kein "
                              "freier Name für eine Konfliktkopie zu finden war.")
            .arg(readable(cloudPath));
    case Refusal::NameRefused:
        return QStringLiteral("Der Name „%1“ ist auf diesem Laufwerk nicht erlaubt; die Cloud-Datei „%2“ wurde "
                              "übersprungen.")
            .arg(readable(refusedName), readable(cloudPath));
    case Refusal::Busy:
        return QStringLiteral("Die Datei „%1“ wird gerade von einem anderen Programm verwendet; sie wird beim "
                              "nächsten Lauf erneut versucht.")
            .arg(readable(cloudPath));
    case Refusal::Incomplete:
        return QStringLiteral("Die Cloud-Datei „%1“ wurde nicht übernommen, weil %2 statt %3 Bytes ankamen.")
            .arg(readable(cloudPath))
            .arg(received)
            .arg(expected);
    }
    return {};
}
