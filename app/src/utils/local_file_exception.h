#pragma once

#include <QString>

#include <stdexcept>
#include <system_error>

// A file or folder on this computer could not be read, written or created. `reason` is worked out from the
// state of the disk when the failure is raised, so it is the same whatever language the system speaks;
// `what()` keeps the system's own detail for diagnostics.
class LocalFileException final : public std::runtime_error {
public:
    enum class Operation { ReadFile, WriteFile, ReadFolder, CreateFolder, ReadSettings, WriteSettings };
    enum class Reason { Unknown, AccessDenied, NameTooLong, IsFolder, NotFolder, NotFound, DiskFull, Damaged, ReadOnly };

    LocalFileException(Operation operation, QString path, QString detail);
    LocalFileException(Operation operation, QString path, QString detail, Reason reason);

    Operation operation() const { return m_operation; }
    const QString &path() const { return m_path; }
    Reason reason() const { return m_reason; }

    // What the disk says went wrong with `path` for that operation; Unknown when it does not tell.
    static Reason probe(Operation operation, const QString &path);
    // A folder on a file system mounted read-only refuses every write, whatever its rights say.
    static bool isOnReadOnlyFileSystem(const QString &path);
    static Reason reasonFor(std::error_code code);

private:
    Operation m_operation;
    QString m_path;
    Reason m_reason;
};
