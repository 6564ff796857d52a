#pragma once

#include "models/vellumix_file.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// The blocking stages of a local scan and of content hashing, as plain functions of narrow inputs. They
// run on a worker thread; the file store awaits them.
namespace LocalScanner {

// What a walk found: the regular files and the folders they lie in. Each folder's texts are kept once, not
// in every file's: a scan holds little more than the names.
struct FoundFolder {
    QString localPath;    // the folder path as passed in and the names below it, platform separators, ending
                          // in a separator
    QString relativePath; // inside the walked folder: "" for itself, else "a/b/"
};

struct FoundFile {
    qsizetype folder = 0; // in Found::folders
    QString name;
    qint64 sizeBytes = 0;
    QDateTime modifiedAt; // in UTC: local time would cost a time-zone lookup per file
};

struct Found {
    QList<FoundFolder> folders;
    QList<FoundFile> files;
    // A German sentence for each entry the walk passed over that the user is to hear of: a file or a folder
    // whose name is not text, named with the bytes that are not escaped.
    QStringList skipped;
};

// The entries of a scan, and a German sentence for each local file or folder it left out that the user is
// to hear of.
struct Scanned {
    QList<VellumixFile> entries;
    QStringList skipped;
};

// Whether a file name is never synchronised: hidden, system and partial-download names.
bool isSkippedName(const QString &name);

// Lists `directory` recursively without following links and returns the regular non-empty files whose
// names are not skipped, mostly in the order of their paths (see toEntries). Never reads contents. A file
// or folder whose name is not text has no cloud path: it is left out (a folder is not entered) and named in
// `skipped`. Throws std::filesystem_error when a directory cannot be listed or a status cannot be read.
// Folders in `excludedFolders` (paths below `directory` as "a/b/") are not entered and not named.
Found walk(const QString &directory, const QStringList &excludedFolders = {});

// Whether the local path made of `parts` lies in one of `excludedFolders` (as walk takes them). Compared
// without regard to case: a folder of the program's own is never written to under another spelling either.
bool isExcluded(const QStringList &parts, const QStringList &excludedFolders);

// Index entries for the found files below the cleaned cloud prefix, sorted by cloud path. Takes the texts
// over from `found`, so a large scan is not held twice. An entry of a file that `known` (the index, sorted
// by cloud path) holds shares that entry's texts where they are the same: most files of a scan are known,
// and a scan then adds little to the memory the index takes. Files that would share one cloud path (on Linux
// "x\\y.txt" beside "x/y.txt", say) are all left out and named: none of them can stand for that path.
Scanned toEntries(Found found, const QString &cleanedPrefix, const QList<VellumixFile> &known = {});

// Lower-case hexadecimal SHA-1 of the file's bytes, read in chunks. `onProgress` (bytes read, size) is
// called from the calling thread between chunks. Throws std::runtime_error with the platform's reason
// when the file cannot be read.
QString hashFile(const QString &path, const std::function<void(qint64, qint64)> &onProgress = {});

} // namespace LocalScanner
