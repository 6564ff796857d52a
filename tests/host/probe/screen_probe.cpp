#include "screen_probe.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QFile>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The screens the gate can show, by the object name of their root item.
const std::pair<const char *, const char *> kScreens[] = {
    {"desktopSyncScreen", "sync"},
    {"desktopLoginScreen", "login"},
    {"progressScreen", "progress"},
};

// Controls the test clicks or types into; their place is reported in screen coordinates.
const char *const kControls[] = {"emailField",    "passwordField", "submitButton",   "signOutButton",
                                 "syncNowButton", "noFolderBox",   "syncFolderTile0", "registerSegment"};

// Texts the test reads, by item and property: what the screen says of the last run, and a failure.
const std::pair<const char *, const char *> kValues[] = {{"lastSyncTile", "value"}, {"errorText", "text"}};

bool isShown(const QQuickItem *item)
{
    for (auto *it = item; it; it = it->parentItem()) {
        if (!it->isVisible() || it->opacity() <= 0.0)
            return false;
    }
    return item->width() > 0 && item->height() > 0;
}

// Searched through the visual tree: the items a Repeater or a Loader makes are not always QObject children
// of the items they are shown in.
QQuickItem *findShownBelow(QQuickItem *item, const QString &name)
{
    if (!item->isVisible() || item->opacity() <= 0.0)
        return nullptr;
    if (item->objectName() == name && isShown(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findShownBelow(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem *findShown(QQuickWindow *window, const QString &name)
{
    return window ? findShownBelow(window->contentItem(), name) : nullptr;
}

} // namespace

ScreenProbe::ScreenProbe(QString reportPath, QString screenshotPrefix)
    : m_reportPath(std::move(reportPath)), m_screenshotPrefix(std::move(screenshotPrefix))
{
    m_sinceStart.start();
    m_measureFrames = qEnvironmentVariableIntValue("VELLUMIX_PROBE_FRAMES") == 1;
    // One writer, so the reports land in the order they were taken.
    m_writer->setMaxThreadCount(1);
    // The window appears only once the program has loaded its interface; look for it until it does.
    auto *poll = new QTimer(this);
    poll->setInterval(20);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        attachToWindows();
        if (m_window)
            poll->stop();
    });
    poll->start();
}

void ScreenProbe::attachToWindows()
{
    // All windows: a host may show the interface as a child of a window of its own.
    for (auto *window : QGuiApplication::allWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
            m_window = quick;
            connect(quick, &QQuickWindow::frameSwapped, this, &ScreenProbe::onFrame, Qt::QueuedConnection);
            return;
        }
    }
}

QString ScreenProbe::visibleScreen() const
{
    for (const auto &[objectName, screen] : kScreens) {
        if (findShown(m_window, QString::fromLatin1(objectName)))
            return QString::fromLatin1(screen);
    }
    return QStringLiteral("none");
}

void ScreenProbe::onFrame()
{
    if (!m_window)
        return;
    // The host keeps the window transparent until its first frame is drawn; that frame is the one a user sees.
    if (m_firstFrameMs < 0 && m_window->isVisible() && m_window->isExposed())
        m_firstFrameMs = m_sinceStart.elapsed();
    if (m_measureFrames)
        measureFrame();

    const QString screen = visibleScreen();
    QStringList controls;
    for (const char *name : kControls) {
        if (auto *item = findShown(m_window, QString::fromLatin1(name))) {
            const QPointF centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2));
            controls << QStringLiteral("control.%1=%2 %3")
                            .arg(QString::fromLatin1(name))
                            .arg(qRound(centre.x()))
                            .arg(qRound(centre.y()));
            // Every control any frame showed, so a test can tell that one never flashed up.
            if (!m_controlsSeen.contains(QString::fromLatin1(name)))
                m_controlsSeen << QString::fromLatin1(name);
        }
    }
    for (const auto &[name, property] : kValues) {
        if (auto *item = findShown(m_window, QString::fromLatin1(name)))
            controls << QStringLiteral("value.%1=%2").arg(QString::fromLatin1(name), item->property(property).toString());
    }
    const bool screenChanged = screen != m_screen;
    if (!screenChanged && controls == m_controls)
        return;
    m_controls = controls;
    if (screenChanged) {
        m_screen = screen;
        if (m_screensSeen.isEmpty() || m_screensSeen.last() != screen)
            m_screensSeen << screen;
        if (!m_screenshotPrefix.isEmpty()) {
            const QString file = QStringLiteral("%1-%2-%3.png").arg(m_screenshotPrefix).arg(++m_screenshotCount).arg(screen);
            m_window->grabWindow().save(file);
        }
    }
    writeReport();
}

void ScreenProbe::measureFrame()
{
    // Only gaps between two frames that both show a run count: the time before a run and the start-up
    // are not what is measured.
    const bool inRun = findShown(m_window, QStringLiteral("syncProgressBar")) != nullptr;
    QString progress;
    if (auto *line = findShown(m_window, QStringLiteral("syncProgressText")))
        progress = line->property("text").toString();
    if (inRun && m_lastFrameInRun && m_sinceFrame.isValid()) {
        const qint64 gap = m_sinceFrame.elapsed();
        ++m_runFrames;
        m_runMaxGapMs = qMax(m_runMaxGapMs, gap);
        if (gap > 50) {
            ++m_runGapsOver50Ms;
            // Where in the run it happened: the progress line before and after the gap.
            if (m_longGaps.size() < 20)
                m_longGaps << QStringLiteral("longGap=%1 ms at %2 ms: \"%3\" -> \"%4\"")
                                  .arg(gap)
                                  .arg(m_sinceStart.elapsed())
                                  .arg(m_lastProgress, progress);
        }
    }
    m_lastProgress = progress;
    m_lastFrameInRun = inRun;
    m_sinceFrame.start();
    m_window->update();
    // The figures are written now and then, not on every frame.
    if (m_sinceStart.elapsed() - m_lastReportMs >= 250) {
        m_lastReportMs = m_sinceStart.elapsed();
        writeReport();
    }
}

void ScreenProbe::writeReport() const
{
    QStringList lines;
    lines << QStringLiteral("firstFrameMs=%1").arg(m_firstFrameMs) << QStringLiteral("screen=%1").arg(m_screen)
          << QStringLiteral("screensSeen=%1").arg(m_screensSeen.join(QLatin1Char(',')))
          << QStringLiteral("controlsSeen=%1").arg(m_controlsSeen.join(QLatin1Char(','))) << m_controls;
    if (m_measureFrames)
        lines << QStringLiteral("runFrames=%1").arg(m_runFrames) << QStringLiteral("runMaxFrameGapMs=%1").arg(m_runMaxGapMs)
              << QStringLiteral("runFrameGapsOver50Ms=%1").arg(m_runGapsOver50Ms) << m_longGaps;
    // Written on a thread of the probe's own, beside the report and then renamed, never flushed to disk: on
    // this thread a write could wait behind the program's own large writes and stall the very frames this
    // measures.
    const QByteArray text = lines.join(QLatin1Char('\n')).toUtf8() + '\n';
    const QString path = m_reportPath;
    auto write = [text, path] {
        const QString partial = path + QStringLiteral(".part");
        QFile file(partial);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(text);
        file.close();
#ifdef Q_OS_WIN
        // Windows' rename never replaces a file.
        MoveFileExW(reinterpret_cast<const wchar_t *>(partial.utf16()), reinterpret_cast<const wchar_t *>(path.utf16()),
                    MOVEFILE_REPLACE_EXISTING);
#else
        std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData());
#endif
    };
#ifdef Q_OS_WIN
    // No frame gaps are measured there; a thread of the probe's own would only outlive the program's end.
    write();
#else
    m_writer->start(write);
#endif
}
