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
#include <stdexcept>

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

QList<FoundFile> walk(const QString &directory)
{
    QList<FoundFile> found;
    // Folders still to list, each with its cloud form below the root ("" for the root itself, else "a/b/").
    // Links and junctions are entries of their own kind, never entered. A folder that cannot be listed, or
    // a file whose status cannot be read, fails the walk, named: such a file must be neither forgotten nor
    // downloaded over. A file deleted since the listing is simply not there any more.
    std::vector<std::pair<fs::path, QString>> pending{{toFileSystemPath(directory), QString()}};
    while (!pending.empty()) {
        const auto [folder, relative] = std::move(pending.back());
        pending.pop_back();
        for (const LocalFolderEntry &entry : LocalFolderEntry::list(folder)) {
            const QString name = fromFileSystemPath(entry.name);
            if (entry.isFolder) {
                pending.emplace_back(folder / entry.name, relative + name + u'/');
                continue;
            }
            if (!entry.status.isRegularFile || entry.status.sizeBytes <= 0 || isSkippedName(name))
                continue;
            FoundFile file;
            file.localPath = QDir::toNativeSeparators(fromFileSystemPath(folder / entry.name));
            file.relativePath = relative + name;
            file.name = name;
            file.sizeBytes = entry.status.sizeBytes;
            file.modifiedAt = QDateTime::fromMSecsSinceEpoch(entry.status.modifiedMsecs, Qt::UTC);
            found.append(std::move(file));
        }
    }
    return found;
}

QList<VellumixFile> toEntries(QList<FoundFile> found, const QString &cleanedPrefix)
{
    QList<VellumixFile> entries;
    entries.reserve(found.size());
    const QString fallbackType = QStringLiteral("application/octet-stream");
    for (FoundFile &file : found) {
        VellumixFile entry;
        entry.relativePath = CloudPath::joinCloudPath(cleanedPrefix, file.relativePath);
        file.relativePath = QString();
        entry.id = VellumixFile::stableId(entry.relativePath);
        entry.name = std::move(file.name);
        entry.mimeType = MimeTypes::forPath(file.localPath).value_or(fallbackType);
        entry.localPath = std::move(file.localPath);
        entry.sizeBytes = file.sizeBytes;
        entry.modifiedAt = file.modifiedAt;
        entries.append(std::move(entry));
    }
    found = QList<FoundFile>();
    std::sort(entries.begin(), entries.end(),
              [](const VellumixFile &a, const VellumixFile &b) { return a.relativePath < b.relativePath; });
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
