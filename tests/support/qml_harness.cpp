/*
 * Loads a QML window, runs the event loop for a moment, and then looks up items in the visual tree
 * or grabs a picture. Loading comes first: find() gives null without a window, and screenshot()
 * needs one. Load once per harness, since the engine keeps its earlier roots and the first is the
 * one taken.
 */
#include "support/qml_harness.h"

#include <QCoro/QCoroQml>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>

QmlHarness::QmlHarness()
{
    m_engine.addImportPath(QStringLiteral("qrc:/"));
    // Makes QCoro's types known to QML, which has to happen before QML that uses them is loaded.
    QCoro::Qml::registerTypes();
}

QQuickWindow *QmlHarness::loadRoot()
{
    m_engine.load(QUrl(QStringLiteral("qrc:/Vellumix/VellumixDesktopApp.qml")));
    if (m_engine.rootObjects().isEmpty())
        return nullptr;
    m_window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    settle();
    return m_window;
}

QQuickWindow *QmlHarness::loadWindow(const QByteArray &qml)
{
    m_engine.loadData(qml, QUrl(QStringLiteral("qrc:/tests/window.qml")));
    if (m_engine.rootObjects().isEmpty())
        return nullptr;
    m_window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    settle();
    return m_window;
}

namespace {

// Walks the visual tree: items created by loaders and repeaters are not QObject children of their parents.
QQuickItem *findItem(QQuickItem *item, const QString &objectName)
{
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

} // namespace

QQuickItem *QmlHarness::find(const QString &objectName) const
{
    return m_window ? findItem(m_window->contentItem(), objectName) : nullptr;
}

bool QmlHarness::isShown(const QString &objectName) const
{
    QQuickItem *item = find(objectName);
    // isVisible() is also false when a parent is hidden.
    return item && item->isVisible();
}

QString QmlHarness::screenshot(const QString &name) const
{
    settle();
    // The same screens are drawn by Qt's software renderer and by the default (OpenGL) one.
    const QString backend = QQuickWindow::sceneGraphBackend() == u"software" ? QStringLiteral("software")
                                                                             : QStringLiteral("default");
    // For example "login" gives "login-software.png" or "login-default.png", so neither renderer's
    // run overwrites the other's picture.
    const QString path = QDir(QStringLiteral(VELLUMIX_SCREENSHOT_DIR)).filePath(name + u'-' + backend + QStringLiteral(".png"));
    m_window->grabWindow().save(path);
    return path;
}

void QmlHarness::settle(int ms) const
{
    QElapsedTimer timer;
    timer.start();
    // The body runs at least once, even for 0 ms, and an idle queue does not end the wait early.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < ms);
}
