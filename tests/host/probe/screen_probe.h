#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

class QQuickItem;
class QQuickWindow;

// Watches the real program from inside, for the life-cycle tests: after every rendered frame it notes
// which screen the frame shows, the time of the first frame, and where the named controls are on the
// screen, and writes that to a small key=value file the test script reads. A screenshot is saved on
// each change of screen.
//
// With VELLUMIX_PROBE_FRAMES=1 it also keeps the window drawing without pause and measures the time between
// frames while a sync run shows its progress: a frame that comes late is a moment the window froze.
class ScreenProbe final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScreenProbe)
public:
    ScreenProbe(QString reportPath, QString screenshotPrefix);

private:
    void attachToWindows();
    void onFrame();
    QString visibleScreen() const;
    void writeReport() const;
    void measureFrame();

    QString m_reportPath;
    QThreadPool *m_writer = new QThreadPool(this);
    QString m_screenshotPrefix;
    QElapsedTimer m_sinceStart;
    QPointer<QQuickWindow> m_window;
    qint64 m_firstFrameMs = -1;
    QString m_screen;
    QStringList m_screensSeen;
    QStringList m_controls;
    QStringList m_controlsSeen;
    int m_screenshotCount = 0;

    bool m_measureFrames = false;
    QElapsedTimer m_sinceFrame;
    bool m_lastFrameInRun = false;
    qint64 m_runFrames = 0;
    qint64 m_runMaxGapMs = 0;
    qint64 m_runGapsOver50Ms = 0;
    qint64 m_lastReportMs = 0;
    QString m_lastProgress;
    QStringList m_longGaps;
};
