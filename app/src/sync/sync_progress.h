#pragma once

#include "services/cloud_file_client.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

// How far the run in progress got, for the screens: its phase, its files, the files in flight and the
// bytes of the whole run. Notices come at most about ten times a second; the last state always arrives.
class SyncProgress final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncProgress)
public:
    enum class Phase { Idle, Listing, Scanning, Uploading, Downloading };
    Q_ENUM(Phase)
    // The phase as the screens name it: "idle", "listing", "scanning", "uploading", "downloading".
    static QString nameOf(Phase phase);

    explicit SyncProgress(QObject *parent = nullptr);

    // While files are in flight, the direction of the oldest of them; otherwise the stage the run is in, or
    // the direction of the last file that went.
    Phase phase() const { return m_inFlight.isEmpty() ? m_phase : m_inFlight.front().direction; }
    bool isRunning() const { return m_phase != Phase::Idle; }
    qint64 filesDone() const { return m_filesDone; }
    qint64 filesTotal() const { return m_filesTotal; }
    // Every file in flight, oldest first, and their bytes together.
    QString currentFileName() const { return m_currentFileName; }
    qint64 currentBytesDone() const { return m_currentBytesDone; }
    qint64 currentBytesTotal() const { return m_currentBytesTotal; }
    // The bytes of the whole run: those moved so far, files in flight included, and those it expects to move
    // in all. The total is an estimate until each file's step has decided; it follows what the steps find.
    qint64 bytesDone() const { return m_runBytesDone + m_currentBytesDone; }
    qint64 bytesTotal() const { return m_runBytesTotal; }

    // A stage of the run (Listing, Scanning); the first after Idle starts the counts of a new run.
    void enter(Phase phase);
    void addFiles(qint64 count);
    void fileDone();
    void expectBytes(qint64 bytes);
    // A step moved `moved` bytes where `expected` were counted for it.
    void settleBytes(qint64 moved, qint64 expected);
    // Back to Idle, everything at zero, and one notice at once.
    void finish();

    // A file in flight while it lives: shown among the current files, its bytes counted as they move and
    // kept in the run's bytes when it ends. `direction` is Uploading or Downloading.
    class Transfer final {
    public:
        Transfer(SyncProgress &progress, Phase direction, const QString &name, qint64 total);
        ~Transfer();
        Q_DISABLE_COPY_MOVE(Transfer)
        CloudTransferProgress callback() const;
        qint64 moved() const;

    private:
        SyncProgress &m_progress;
        quint64 m_id;
    };

Q_SIGNALS:
    void changed();

private:
    struct InFlight {
        quint64 id = 0;
        Phase direction = Phase::Uploading;
        QString name;
        qint64 done = 0;
        qint64 total = 0;
    };

    void refreshTransfers();
    void notify();
    void emitNow();

    Phase m_phase = Phase::Idle;
    qint64 m_filesDone = 0;
    qint64 m_filesTotal = 0;
    QString m_currentFileName;
    qint64 m_currentBytesDone = 0;
    qint64 m_currentBytesTotal = 0;
    qint64 m_runBytesDone = 0;
    qint64 m_runBytesTotal = 0;
    QList<InFlight> m_inFlight;
    quint64 m_lastTransferId = 0;
    QElapsedTimer m_lastNotice;
    QTimer m_trailingNotice;
};
