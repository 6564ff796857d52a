#pragma once

#include <QFile>
#include <QIODevice>

// One stretch of a file as a device of its own, for a request body that is one block of it: the bytes are
// read from disk as the request goes, never held whole. Read-only; opens the file itself.
class FileRangeDevice final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileRangeDevice)
public:
    FileRangeDevice(const QString &path, qint64 offset, qint64 length, QObject *parent = nullptr);

    // Opens the file at the stretch's start; false with the file's error text as this device's error string.
    bool openRange();

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 position) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
};
