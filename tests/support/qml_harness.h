#pragma once

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

// Loads QML of the app module offscreen and finds items by objectName.
class QmlHarness final {
public:
    QmlHarness();

    // Loads the root of the interface (the whole window).
    QQuickWindow *loadRoot();
    // Loads a window of its own, for screen elements shown alone.
    QQuickWindow *loadWindow(const QByteArray &qml);
    QQuickWindow *window() const { return m_window; }

    QQuickItem *find(const QString &objectName) const;
    template <typename T = QQuickItem>
    T *findAs(const QString &objectName) const { return qobject_cast<T *>(find(objectName)); }
    bool isShown(const QString &objectName) const;

    // Renders the window and saves it as <screenshot dir>/<name>.png; returns the path.
    QString screenshot(const QString &name) const;
    // Lets bindings, queued calls and a frame run.
    void settle(int ms = 50) const;

    QQmlApplicationEngine &engine() { return m_engine; }

private:
    QQmlApplicationEngine m_engine;
    QQuickWindow *m_window = nullptr;
};
