#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWindow;
class VellumixAuthService;
class VellumixDesktopSyncService;

// The client's icon in the system tray: the sync state at a glance and a menu with the everyday actions,
// which call the same service operations as the sync screen. While a tray exists, closing the window
// only hides it; "Beenden" ends the program.
class DesktopTray final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopTray)
public:
    // Inactive: signed in, but nothing is kept in step (no folder yet, or automatic synchronisation paused).
    // Warning: up to date, but the last run had to skip entries it names on the sync screen.
    enum class State { SignedOut, Inactive, Idle, Syncing, Error, Warning };
    Q_ENUM(State)

    DesktopTray(VellumixAuthService &auth, VellumixDesktopSyncService &sync, QObject *parent = nullptr);
    ~DesktopTray() override;

    // Whether the desktop shows tray icons; without one the window is the only way to the program.
    static bool isAvailable();
    // Shows the icon when a tray exists.
    void show();
    bool isVisible() const;
    // The window that "Vellumix öffnen" brings forward and that hides instead of closing.
    void setWindow(QWindow *window);
    // Brings the window forward (also for a second start of the program).
    void showWindow();
    // A short message from the tray icon; false when there is no tray to show it.
    bool showMessage(const QString &title, const QString &body);

    State state() const;
    QString toolTip() const;
    QMenu *menu() const { return m_menu.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();
    void openSyncFolder(const QString &path);
    static QIcon iconFor(State state);

    VellumixAuthService &m_auth;
    VellumixDesktopSyncService &m_sync;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_open = nullptr;
    QAction *m_syncNow = nullptr;
    QAction *m_resume = nullptr;
    QAction *m_openFolder = nullptr;
    QMenu *m_folderMenu = nullptr;
    QAction *m_quit = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QPointer<QWindow> m_window;
};
