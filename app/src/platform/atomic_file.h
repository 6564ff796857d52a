#pragma once

#include <QByteArrayView>
#include <QString>

#include <system_error>

// Replaces a file's whole content so that a reader finds the old content or the new, never a part of it:
// the bytes go to a temporary file beside the target, and every write, the flush to disk and the close
// are checked before the temporary takes the target's name. Any failure removes the temporary and leaves
// the old file as it was. Plain system calls, not a buffered device: a device that buffers small writes
// reports a full disk only when it is closed, which is too late to keep the old file.
class AtomicFile final {
    Q_DISABLE_COPY_MOVE(AtomicFile)
public:
    // `path` is the target; its folder must exist.
    explicit AtomicFile(QString path);
    ~AtomicFile();

    // Creates the temporary, readable and writable by the user alone.
    bool open();
    bool write(QByteArrayView bytes);
    // Flushes the temporary to disk, closes it and renames it over the target.
    bool commit();

    const QString &path() const { return m_path; }
    // Why the last step failed; the system's code, so that callers can tell a full disk from a refusal.
    std::error_code error() const { return m_error; }
    // The system's own text of that failure, for diagnostics.
    QString errorText() const;

    // The whole round for a small file: open, write `bytes`, commit. Answers the failure, or an empty code.
    static std::error_code replace(const QString &path, QByteArrayView bytes);

private:
    void fail(std::error_code error);
    void discard();

    QString m_path;
    QString m_temporary;
    std::error_code m_error;
    // The open temporary: a file descriptor on Linux, a HANDLE on Windows; -1 when none is open.
    qintptr m_handle = -1;
};
