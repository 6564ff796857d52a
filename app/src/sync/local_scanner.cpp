#include "sync/local_scanner.h"

#include "platform/local_folder_entry.h"
#include "sync/cloud_path.h"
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
#include <type_traits>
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

namespace {

// Whether entry `a` of one folder comes before `b` in the order of the paths below that folder: by name,
// a folder's name followed by the "/" its paths go on with. Compared as the system's units (UTF-8 bytes,
// UTF-16 on Windows), which agree with the order of the cloud paths for all but rare names; the caller
// checks the result.
bool comesBefore(const LocalFolderEntry &a, const LocalFolderEntry &b)
{
    using Unit = std::make_unsigned_t<fs::path::value_type>;
    const auto &x = a.name.native();
    const auto &y = b.name.native();
    const std::size_t common = std::min(x.size(), y.size());
    if (const int order = x.compare(0, common, y, 0, common); order != 0)
        return order < 0;
    // The unit after the common part; -1 where the path ends there.
    const auto after = [common](const auto &name, bool isFolder) -> long {
        if (name.size() > common)
            return long(Unit(name[common]));
        return isFolder ? long('/') : -1L;
    };
    return after(x, a.isFolder) < after(y, b.isFolder);
}

QString notTextSentence(const QString &folderPath, const LocalFolderEntry &entry)
{
    const QString encoding = QString::fromLatin1(LocalFolderEntry::nameEncoding());
    const QString shown = folderPath + QString::fromStdString(LocalFolderEntry::shownName(entry.name));
    if (entry.isFolder)
        return QStringLiteral("Der lokale Ordner „%1“ wurde übersprungen, weil sein Name kein gültiges %2 ist.")
            .arg(shown, encoding);
    return QStringLiteral("Die lokale Datei „%1“ wurde übersprungen, weil ihr Name kein gültiges %2 ist.").arg(shown, encoding);
}

} // namespace

bool isExcluded(const QStringList &parts, const QStringList &excludedFolders)
{
    if (excludedFolders.isEmpty() || parts.isEmpty())
        return false;
    const QString path = parts.join(u'/') + u'/';
    return std::any_of(excludedFolders.cbegin(), excludedFolders.cend(), [&path](const QString &folder) {
        return path.startsWith(folder, Qt::CaseInsensitive);
    });
}

Found walk(const QString &directory, const QStringList &excludedFolders)
{
    Found found;
    // Depth first, each folder's entries in path order, so the files come out in the order of their cloud
    // paths wherever the names allow it, and toEntries seldom needs to sort. Only the folders on the way
    // down are held open. Links and junctions are entries of their own kind, never entered. A folder that
    // cannot be listed, or a file whose status cannot be read, fails the walk, named: such a file must be
    // neither forgotten nor downloaded over. A file deleted since the listing is simply not there any more.
    struct OpenFolder {
        fs::path path;
        qsizetype index; // in found.folders
        std::vector<LocalFolderEntry> entries;
        std::size_t next = 0;
    };
    std::vector<OpenFolder> open;
    const auto enter = [&](fs::path path, QString relativePath) {
        // Appending an empty path ends the folder's path in a separator, as joining a name would place one.
        const QString localPath = QDir::toNativeSeparators(fromFileSystemPath(path / fs::path()));
        found.folders.append(FoundFolder{localPath, std::move(relativePath)});
        std::vector<LocalFolderEntry> entries = LocalFolderEntry::list(path);
        std::sort(entries.begin(), entries.end(), comesBefore);
        open.push_back(OpenFolder{std::move(path), found.folders.size() - 1, std::move(entries)});
    };
    enter(toFileSystemPath(directory), QString());
    while (!open.empty()) {
        OpenFolder &folder = open.back();
        if (folder.next == folder.entries.size()) {
            open.pop_back();
            continue;
        }
        const LocalFolderEntry &entry = folder.entries[folder.next++];
        QString name = fromFileSystemPath(entry.name);
        if (!LocalFolderEntry::isTextName(entry.name)) {
            // The decoded name would stand for other bytes: such a file could be neither read back nor
            // matched with a cloud path.
            if (entry.isFolder || (entry.status.isRegularFile && entry.status.sizeBytes > 0 && !isSkippedName(name)))
                found.skipped.append(notTextSentence(found.folders[folder.index].localPath, entry));
            continue;
        }
        if (entry.isFolder) {
            QString relativePath = found.folders[folder.index].relativePath + name + u'/';
            if (excludedFolders.contains(relativePath))
                continue;
            // `folder` is not used after this: entering may move it.
            enter(folder.path / entry.name, std::move(relativePath));
            continue;
        }
        if (!entry.status.isRegularFile || entry.status.sizeBytes <= 0 || isSkippedName(name))
            continue;
        found.files.append(FoundFile{folder.index, std::move(name), entry.status.sizeBytes,
                                     QDateTime::fromMSecsSinceEpoch(entry.status.modifiedMsecs, Qt::UTC)});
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

// The entries of `known` by cloud path, asked for mostly in path order. When `known` is not sorted by cloud
// path, none is found.
class KnownEntries final {
public:
    explicit KnownEntries(const QList<VellumixFile> &known)
        : m_known(known), m_sorted(std::is_sorted(known.cbegin(), known.cend(), VellumixFile::pathLess))
    {
    }

    const VellumixFile *find(const QString &path)
    {
        if (!m_sorted)
            return nullptr;
        // A walk asks in path order: the entry after the last one found is tried first. It is the first
        // entry of its path whenever it matches, as the binary search would find.
        if (m_next < m_known.size() && m_known[m_next].relativePath == path)
            return &m_known[m_next++];
        const auto before = [](const VellumixFile &file, const QString &p) { return file.relativePath < p; };
        const auto it = std::lower_bound(m_known.cbegin(), m_known.cend(), path, before);
        if (it == m_known.cend() || it->relativePath != path)
            return nullptr;
        m_next = (it - m_known.cbegin()) + 1;
        return &*it;
    }

private:
    const QList<VellumixFile> &m_known;
    const bool m_sorted;
    qsizetype m_next = 0;
};

} // namespace

namespace {

// Leaves out every entry whose cloud path another entry has too, and names each. `entries` is sorted.
void dropSharedPaths(QList<VellumixFile> &entries, QStringList &skipped)
{
    const auto shared = [&entries](qsizetype i) {
        const QString &path = entries[i].relativePath;
        return (i > 0 && entries[i - 1].relativePath == path)
            || (i + 1 < entries.size() && entries[i + 1].relativePath == path);
    };
    bool any = false;
    for (qsizetype i = 1; i < entries.size() && !any; ++i)
        any = entries[i - 1].relativePath == entries[i].relativePath;
    if (!any)
        return;
    QList<VellumixFile> kept;
    kept.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!shared(i)) {
            kept.append(std::move(entries[i]));
            continue;
        }
        skipped.append(QStringLiteral("Die lokale Datei „%1“ wurde übersprungen, weil eine andere lokale Datei "
                                      "denselben Cloud-Pfad „%2“ ergibt.")
                           .arg(entries[i].localPath, entries[i].relativePath));
    }
    entries = std::move(kept);
}

// Whether the service would store the file under another path than its own: it trims white space from
// both ends of a path, and drives of other devices drop a point or a space that ends a name. Sent as it
// is, such a file would land on another file's cloud copy.
bool serviceWouldRename(const QString &cloudPath, const QString &name)
{
    return name.endsWith(u' ') || name.endsWith(u'.') || cloudPath.trimmed().size() != cloudPath.size();
}

} // namespace

Scanned toEntries(Found found, const QString &cleanedPrefix, const QList<VellumixFile> &known)
{
    KnownEntries knownEntries(known);
    const std::vector<std::optional<QString>> cloudFolders = cloudFolderPaths(found.folders, cleanedPrefix);
    const QString fallbackType = QStringLiteral("application/octet-stream");
    QList<VellumixFile> entries;
    entries.reserve(found.files.size());
    QStringList renamed;
    for (FoundFile &file : found.files) {
        const FoundFolder &folder = found.folders[file.folder];
        const std::optional<QString> &cloudFolder = cloudFolders[size_t(file.folder)];
        VellumixFile entry;
        entry.relativePath = cloudFolder && !file.name.contains(u'\\')
            ? *cloudFolder + file.name
            : CloudPath::joinCloudPath(cleanedPrefix, folder.relativePath + file.name);
        if (serviceWouldRename(entry.relativePath, file.name)) {
            renamed.append(QStringLiteral("Die lokale Datei „%1“ wurde übersprungen, weil die Vellumix Cloud ihren "
                                          "Namen ändern würde (Leerzeichen am Anfang oder Ende, Punkt am Ende).")
                               .arg(folder.localPath + file.name));
            continue;
        }
        entry.id = VellumixFile::stableId(entry.relativePath);
        // Only the name's own dot gives a type, from the name as from the whole path.
        entry.mimeType = MimeTypes::forPath(file.name).value_or(fallbackType);
        entry.sizeBytes = file.sizeBytes;
        entry.modifiedAt = file.modifiedAt;
        const VellumixFile *same = knownEntries.find(entry.relativePath);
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
    Scanned scanned;
    scanned.skipped = std::move(found.skipped);
    scanned.skipped.append(renamed);
    found = Found();
    // The walk's order is already this one unless a name orders differently in UTF-16 or holds a backslash.
    // Stable, so that files sharing a path are named in the walk's order.
    if (!std::is_sorted(entries.cbegin(), entries.cend(), VellumixFile::pathLess))
        std::stable_sort(entries.begin(), entries.end(), VellumixFile::pathLess);
    dropSharedPaths(entries, scanned.skipped);
    scanned.entries = std::move(entries);
    return scanned;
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
