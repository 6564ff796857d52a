#include "services/local_scanner.h"

#include "platform/local_folder_entry.h"
#include "utils/cloud_path.h"
#include "utils/file_system_path.h"
#include "utils/local_file_exception.h"
#include "utils/mime_types.h"
#include "utils/sha1.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace LocalScanner {

bool isSkippedName(const QString &name)
{
    if (name.startsWith(u'.') || name == u".DS_Store")
        return true;
    // Compared without a lower-case copy: the walk asks this for every file.
    const auto is = [&name](QStringView other) { return name.compare(other, Qt::CaseInsensitive) == 0; };
    const auto ends = [&name](QStringView suffix) { return name.endsWith(suffix, Qt::CaseInsensitive); };
    return is(u"thumbs.db") || ends(u".tmp") || ends(u".temp") || ends(u".part") || ends(u".crdownload");
}

Found walk(const QString &directory)
{
    Found found;
    // Folders still to list, by their place in `found.folders`. Links and junctions are entries of their
    // own kind, never entered. A folder that cannot be listed, or a file whose status cannot be read, fails
    // the walk, named: such a file must be neither forgotten nor downloaded over. A file deleted since the
    // listing is simply not there any more.
    std::vector<std::pair<fs::path, qsizetype>> pending;
    const auto addFolder = [&](fs::path path, QString relativePath) {
        // Appending an empty path ends the folder's path in a separator, as joining a name would place one.
        const QString localPath = QDir::toNativeSeparators(fromFileSystemPath(path / fs::path()));
        found.folders.append(FoundFolder{localPath, std::move(relativePath)});
        pending.emplace_back(std::move(path), found.folders.size() - 1);
    };
    addFolder(toFileSystemPath(directory), QString());
    while (!pending.empty()) {
        const auto [folder, index] = std::move(pending.back());
        pending.pop_back();
        for (const LocalFolderEntry &entry : LocalFolderEntry::list(folder)) {
            QString name = fromFileSystemPath(entry.name);
            if (entry.isFolder) {
                addFolder(folder / entry.name, found.folders[index].relativePath + name + u'/');
                continue;
            }
            if (!entry.status.isRegularFile || entry.status.sizeBytes <= 0 || isSkippedName(name))
                continue;
            found.files.append(FoundFile{index, std::move(name), entry.status.sizeBytes,
                                         QDateTime::fromMSecsSinceEpoch(entry.status.modifiedMsecs, Qt::UTC)});
        }
    }
    return found;
}

namespace {

void shareIfSame(QString &text, const QString &other)
{
    if (text == other)
        text = other;
}

// Each folder's cloud path ending in "/" ("" for the walked folder without a prefix), to which a file's
// name is added. None where a backslash may make more parts of a name: those go the long way.
std::vector<std::optional<QString>> cloudFolderPaths(const QList<FoundFolder> &folders, const QString &cleanedPrefix)
{
    std::vector<std::optional<QString>> paths;
    paths.reserve(size_t(folders.size()));
    for (const FoundFolder &folder : folders) {
        if (folder.relativePath.contains(u'\\'))
            paths.emplace_back();
        else
            paths.emplace_back(cleanedPrefix.isEmpty() ? folder.relativePath : cleanedPrefix + u'/' + folder.relativePath);
    }
    return paths;
}

// The known entry of a cloud path, when `known` is sorted by cloud path and holds one.
const VellumixFile *knownEntry(const QList<VellumixFile> &known, bool sorted, const QString &path)
{
    if (!sorted)
        return nullptr;
    const auto pathLess = [](const VellumixFile &file, const QString &p) { return file.relativePath < p; };
    const auto it = std::lower_bound(known.cbegin(), known.cend(), path, pathLess);
    return it != known.cend() && it->relativePath == path ? &*it : nullptr;
}

} // namespace

QList<VellumixFile> toEntries(Found found, const QString &cleanedPrefix, const QList<VellumixFile> &known)
{
    const auto byPath = [](const VellumixFile &a, const VellumixFile &b) { return a.relativePath < b.relativePath; };
    const bool knownSorted = std::is_sorted(known.cbegin(), known.cend(), byPath);
    const std::vector<std::optional<QString>> cloudFolders = cloudFolderPaths(found.folders, cleanedPrefix);
    const QString fallbackType = QStringLiteral("application/octet-stream");
    QList<VellumixFile> entries;
    entries.reserve(found.files.size());
    for (FoundFile &file : found.files) {
        const FoundFolder &folder = found.folders[file.folder];
        const std::optional<QString> &cloudFolder = cloudFolders[size_t(file.folder)];
        VellumixFile entry;
        entry.relativePath = cloudFolder && !file.name.contains(u'\\')
            ? *cloudFolder + file.name
            : CloudPath::joinCloudPath(cleanedPrefix, folder.relativePath + file.name);
        entry.id = VellumixFile::stableId(entry.relativePath);
        // Only the name's own dot gives a type, from the name as from the whole path.
        entry.mimeType = MimeTypes::forPath(file.name).value_or(fallbackType);
        entry.sizeBytes = file.sizeBytes;
        entry.modifiedAt = file.modifiedAt;
        const VellumixFile *same = knownEntry(known, knownSorted, entry.relativePath);
        const bool sameLocalPath = same && same->localPath.size() == folder.localPath.size() + file.name.size()
            && same->localPath.startsWith(folder.localPath) && same->localPath.endsWith(file.name);
        entry.localPath = sameLocalPath ? same->localPath : folder.localPath + file.name;
        entry.name = std::move(file.name);
        if (same) {
            entry.relativePath = same->relativePath;
            shareIfSame(entry.id, same->id);
            shareIfSame(entry.name, same->name);
        }
        entries.append(std::move(entry));
    }
    found = Found();
    std::sort(entries.begin(), entries.end(), byPath);
    return entries;
}

QString hashFile(const QString &path, const std::function<void(qint64, qint64)> &onProgress)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw LocalFileException(LocalFileException::Operation::ReadFile, path, file.errorString());
    const qint64 total = file.size();
    Sha1 sha;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            throw LocalFileException(LocalFileException::Operation::ReadFile, path, file.errorString());
        if (read == 0)
            break;
        sha.addData(QByteArrayView(buffer.constData(), read));
        done += read;
        if (onProgress)
            onProgress(done, total);
    }
    return sha.hexDigest();
}

} // namespace LocalScanner
