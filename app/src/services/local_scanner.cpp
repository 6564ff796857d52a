#include "services/local_scanner.h"

#include "platform/local_file_status.h"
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

namespace {

// The path below `base` (both cleaned, "/"-separated; `prefix` is `base` ending in "/") without empty or
// "." parts, joined with "/".
QString relativeCloudForm(const QString &base, const QString &prefix, const QString &cleanPath)
{
    // A cleaned path has no empty or "." parts left, so the common case needs no splitting.
    if (cleanPath.startsWith(prefix))
        return cleanPath.mid(prefix.size());
    const QString relative = QDir(base).relativeFilePath(cleanPath);
    QStringList parts;
    for (const QString &part : relative.split(u'/'))
        if (!part.isEmpty() && part != u".")
            parts.append(part);
    return parts.join(u'/');
}

} // namespace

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
    const fs::path root = toFileSystemPath(directory);
    const QString base = QDir::cleanPath(QDir::fromNativeSeparators(directory));
    const QString basePrefix = base.endsWith(u'/') ? base : base + u'/';
    QList<FoundFile> found;
    const auto visit = [&](const fs::directory_entry &entry) {
        // The type from the listing itself: links and folders are not files to synchronise.
        if (entry.is_symlink() || !entry.is_regular_file())
            return;
        const QString name = fromFileSystemPath(entry.path().filename());
        if (isSkippedName(name))
            return;
        // One status read for type, size and time, not following a link that replaced the file meanwhile.
        // A file deleted since the listing is simply not there any more; one whose status cannot be read
        // fails the scan, so that it is neither forgotten nor downloaded over.
        const std::optional<LocalFileStatus> status = LocalFileStatus::read(entry.path());
        if (!status || !status->isRegularFile || status->sizeBytes <= 0)
            return;
        const QString localPath = QDir::toNativeSeparators(fromFileSystemPath(entry.path()));
        FoundFile file;
        file.localPath = localPath;
        file.relativePath = relativeCloudForm(base, basePrefix, QDir::cleanPath(QDir::fromNativeSeparators(localPath)));
        file.name = name;
        file.sizeBytes = status->sizeBytes;
        file.modifiedAt = QDateTime::fromMSecsSinceEpoch(status->modifiedMsecs, Qt::UTC);
        found.append(std::move(file));
    };
    // Without follow_directory_symlink links are listed but never entered. A folder that cannot be listed
    // fails the walk, named: the iterator's own error does not say which one it was.
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error)
        throw fs::filesystem_error("cannot list folder", root, error);
    while (it != fs::recursive_directory_iterator()) {
        visit(*it);
        const fs::path current = it->path();
        it.increment(error);
        if (error)
            throw fs::filesystem_error("cannot list folder", current, error);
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
