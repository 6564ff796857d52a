/*
 * Gives a failed file or folder operation a reason, found either by looking at the disk or by
 * translating a system error code. The constructor without a reason calls probe and delegates to
 * the one with a reason, which builds the message. Inside probe the first test that matches
 * decides, so the order of its tests is part of the result.
 */
#include "utils/local_file_exception.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

const char *operationName(LocalFileException::Operation operation)
{
    switch (operation) {
    case LocalFileException::Operation::ReadFile:
        return "read file";
    case LocalFileException::Operation::WriteFile:
        return "write file";
    case LocalFileException::Operation::ReadFolder:
        return "read folder";
    case LocalFileException::Operation::CreateFolder:
        return "create folder";
    case LocalFileException::Operation::ReadSettings:
        return "read settings";
    case LocalFileException::Operation::WriteSettings:
        return "write settings";
    }
    return "access";
}

// Longest file name most file systems take, in bytes of the encoded name.
constexpr qsizetype maximumNameBytes = 255;

bool hasOverlongPart(const QString &path)
{
    // Works on a copy, since replace changes the string in place. Each part is measured in UTF-8
    // bytes, not characters: 130 two-byte letters make 260 bytes and are too long.
    for (const QString &part : QString(path).replace(u'\\', u'/').split(u'/'))
        if (part.toUtf8().size() > maximumNameBytes)
            return true;
    return false;
}


} // namespace

// The path is copied rather than moved here, because probe reads it in the same call and the
// arguments may be evaluated in either order.
LocalFileException::LocalFileException(Operation operation, QString path, QString detail)
    : LocalFileException(operation, path, std::move(detail), probe(operation, path))
{
}

// The base class is initialised before the members, so the message is built while path still holds
// its text. Passing all three texts to one arg call keeps a "%2" inside a path from being
// replaced.
LocalFileException::LocalFileException(Operation operation, QString path, QString detail, Reason reason)
    : std::runtime_error(QStringLiteral("LocalFileException: cannot %1 %2: %3")
                             .arg(QLatin1String(operationName(operation)), path, detail)
                             .toStdString()),
      m_operation(operation), m_path(std::move(path)), m_reason(reason)
{
}

LocalFileException::Reason LocalFileException::probe(Operation operation, const QString &path)
{
    // Comes before any look at the disk, where a name that long cannot exist and would pass for
    // NotFound.
    if (hasOverlongPart(path))
        return Reason::NameTooLong;
    const QFileInfo info(path);
    const bool wantsFile = operation == Operation::ReadFile || operation == Operation::WriteFile
        || operation == Operation::ReadSettings || operation == Operation::WriteSettings;
    const bool writes = operation == Operation::WriteFile || operation == Operation::WriteSettings;
    if (info.exists()) {
        if (wantsFile && info.isDir())
            return Reason::IsFolder;
        if (!wantsFile && !info.isDir())
            return Reason::NotFolder;
        // Asked before the rights, which may also refuse on such a file system and would then give
        // AccessDenied.
        if (writes && isOnReadOnlyFileSystem(path))
            return Reason::ReadOnly;
        if (writes ? !info.isWritable() : !info.isReadable())
            return Reason::AccessDenied;
        // The settings file exists and can be read, so its content is taken to be the trouble.
        return operation == Operation::ReadSettings ? Reason::Damaged : Reason::Unknown;
    }
    // Only writing and creating may go on with a path that does not exist.
    if (!writes && operation != Operation::CreateFolder)
        return Reason::NotFound;
    // Something to be made: the nearest existing folder above decides.
    QFileInfo parent(info.absolutePath());
    // With only /a present, /a/b/c.txt climbs from /a/b to /a. At the root a path is its own
    // parent, and the second condition ends the loop there.
    while (!parent.exists() && parent.absoluteFilePath() != parent.absolutePath())
        parent = QFileInfo(parent.absolutePath());
    if (parent.exists() && !parent.isDir())
        return Reason::NotFolder;
    if (parent.exists() && isOnReadOnlyFileSystem(parent.absoluteFilePath()))
        return Reason::ReadOnly;
    if (parent.exists() && !parent.isWritable())
        return Reason::AccessDenied;
    return Reason::Unknown;
}

LocalFileException::Reason LocalFileException::reasonFor(std::error_code code)
{
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
        return Reason::AccessDenied;
    if (code == std::errc::filename_too_long)
        return Reason::NameTooLong;
    if (code == std::errc::is_a_directory)
        return Reason::IsFolder;
    if (code == std::errc::not_a_directory)
        return Reason::NotFolder;
    if (code == std::errc::no_such_file_or_directory)
        return Reason::NotFound;
    if (code == std::errc::no_space_on_device)
        return Reason::DiskFull;
#ifdef EDQUOT
    // A used-up quota counts as a full disk. EDQUOT has no std::errc name, so the raw number is
    // compared, and the category with it because numbers differ in meaning between categories.
    if (code.category() == std::generic_category() && code.value() == EDQUOT)
        return Reason::DiskFull;
#endif
    if (code == std::errc::read_only_file_system)
        return Reason::ReadOnly;
    return Reason::Unknown;
}
