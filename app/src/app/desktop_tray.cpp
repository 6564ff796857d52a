/*
 * Condenses the sign-in and sync services into one state and shows it as a tray icon, a tooltip
 * and a menu. Every change signal of either service leads to update(), which recomputes everything
 * from the services instead of tracking what changed. The menu exists from construction, the icon
 * only once show() finds a system tray, so the code in between has to work without an icon. The
 * window is watched through an event filter, and its closing is intercepted only while the icon is
 * visible.
 */
#include "app/desktop_tray.h"

#include "services/vellumix_auth_service.h"
#include "services/vellumix_desktop_sync_service.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QWindow>

DesktopTray::DesktopTray(VellumixAuthService &auth, VellumixDesktopSyncService &sync, QObject *parent)
    : QObject(parent), m_auth(auth), m_sync(sync), m_menu(std::make_unique<QMenu>())
{
    m_open = m_menu->addAction(QStringLiteral("Vellumix öffnen"), this, &DesktopTray::showWindow);
    m_open->setObjectName(QStringLiteral("trayOpen"));
    m_syncNow = m_menu->addAction(QStringLiteral("Jetzt synchronisieren"), &m_sync,
                                  &VellumixDesktopSyncService::requestSyncNow);
    m_syncNow->setObjectName(QStringLiteral("traySyncNow"));
    m_resume = m_menu->addAction(QStringLiteral("Synchronisierung fortsetzen"), &m_sync,
                                 &VellumixDesktopSyncService::requestResumeSync);
    m_resume->setObjectName(QStringLiteral("trayResume"));
    // With one folder the entry opens it; with several it lists them.
    m_openFolder = m_menu->addAction(QStringLiteral("Sync-Ordner öffnen"));
    m_openFolder->setObjectName(QStringLiteral("trayOpenFolder"));
    // Owned by m_menu as its parent; update() only attaches it to the folder entry or detaches it.
    m_folderMenu = new QMenu(m_menu.get());
    // The folders are read at the click, not captured here. With none or several the handler does
    // nothing, since the submenu's own entries then do the opening.
    connect(m_openFolder, &QAction::triggered, this, [this] {
        const auto folders = m_sync.folders();
        if (folders.size() == 1)
            openSyncFolder(folders.first().path());
    });
    m_menu->addSeparator();
    // Ends the event loop directly: a quit request would first ask the window to close, which it refuses
    // while the tray keeps the program running.
    m_quit = m_menu->addAction(QStringLiteral("Beenden"), qApp, [] { QCoreApplication::exit(0); });
    m_quit->setObjectName(QStringLiteral("trayQuit"));

    connect(&m_sync, &VellumixDesktopSyncService::changed, this, &DesktopTray::update);
    connect(&m_auth, &VellumixAuthService::changed, this, &DesktopTray::update);
    update();
}

DesktopTray::~DesktopTray()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

bool DesktopTray::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void DesktopTray::show()
{
    // A second call keeps the existing icon and its connection.
    if (!isAvailable() || m_icon)
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    // The icon does not take ownership of the menu. m_icon is declared after m_menu and so is
    // destroyed before it.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    // The update() in the constructor ran without an icon, so image and tooltip are set here,
    // before the icon appears.
    update();
    m_icon->show();
}

bool DesktopTray::isVisible() const
{
    return m_icon && m_icon->isVisible();
}

void DesktopTray::setWindow(QWindow *window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    // Held in a QPointer, which becomes null when the window is destroyed elsewhere; the checks of
    // m_window rely on that.
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

void DesktopTray::showWindow()
{
    if (!m_window)
        return;
    // Only a minimised or hidden window is restored. Calling showNormal() on a visible maximised
    // one would shrink it.
    if (m_window->visibility() == QWindow::Minimized || !m_window->isVisible())
        m_window->showNormal();
    m_window->raise();
    m_window->requestActivate();
}

bool DesktopTray::showMessage(const QString &title, const QString &body)
{
    if (!isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_icon->showMessage(title, body, iconFor(state()));
    return true;
}

bool DesktopTray::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the window keeps the program running in the tray, as long as there is a tray to come back from.
    if (watched == m_window && event->type() == QEvent::Close && isVisible()) {
        // Both steps count: the ignored event tells Qt that the close was refused, and returning
        // true keeps the window from handling it.
        event->ignore();
        m_window->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// The first match wins, so the order sets the priority. A new run after a failure shows Syncing
// although the old message may still be set, and a signed-out user sees SignedOut whatever the
// sync service reports. A message of blanks alone is no error.
DesktopTray::State DesktopTray::state() const
{
    if (!m_auth.hasCurrentUser())
        return State::SignedOut;
    if (m_sync.isSyncing())
        return State::Syncing;
    if (m_sync.errorMessage() && !m_sync.errorMessage()->trimmed().isEmpty())
        return State::Error;
    if (!m_sync.isConfigured() || !m_sync.syncEnabled())
        return State::Inactive;
    if (m_sync.syncState() == VellumixDesktopSyncService::SyncState::DoneWithNotes)
        return State::Warning;
    return State::Idle;
}

QString DesktopTray::toolTip() const
{
    switch (state()) {
    case State::SignedOut:
        return QStringLiteral("Vellumix – Nicht angemeldet");
    case State::Syncing:
        return QStringLiteral("Vellumix – Synchronisiert gerade");
    case State::Error:
        // state() yields Error only when a message is set, which is what allows the dereference.
        return QStringLiteral("Vellumix – Fehler: %1").arg(m_sync.errorMessage()->trimmed());
    case State::Warning:
        return QStringLiteral("Vellumix – Aktuell, einige Einträge wurden übersprungen");
    case State::Inactive:
    case State::Idle:
        break;
    }
    return QStringLiteral("Vellumix – %1").arg(m_sync.statusLabel());
}

// Runs on each change signal, so it has to give the same result however often it is called.
void DesktopTray::update()
{
    const bool signedIn = m_auth.hasCurrentUser();
    const auto folders = m_sync.folders();
    m_syncNow->setEnabled(signedIn && !folders.isEmpty() && !m_sync.isSyncing());
    m_openFolder->setEnabled(!folders.isEmpty());
    m_resume->setVisible(signedIn && !folders.isEmpty() && !m_sync.syncEnabled());

    // Clearing deletes the entries of the previous pass; without it, folders would pile up with
    // each change.
    m_folderMenu->clear();
    if (folders.size() > 1) {
        for (const VellumixSyncFolder &folder : folders) {
            // Copied because the entry outlives the loop variable and the local folder list.
            const QString path = folder.path();
            m_folderMenu->addAction(folder.displayName(), this, [this, path] { openSyncFolder(path); });
        }
    }
    // With a single folder the submenu has to go, so that a click triggers the entry itself.
    m_openFolder->setMenu(folders.size() > 1 ? m_folderMenu : nullptr);

    if (m_icon) {
        m_icon->setIcon(iconFor(state()));
        m_icon->setToolTip(toolTip());
    }
}

void DesktopTray::openSyncFolder(const QString &path)
{
    m_sync.requestOpenFolder(path);
}

// SignedOut and Inactive share the grey dot; the fading tells them apart.
QIcon DesktopTray::iconFor(State state)
{
    // The application's icon with a dot in the corner whose colour tells the state.
    const QColor dot = state == State::Idle      ? QColor(0x2e, 0x7d, 0x32)
                       : state == State::Syncing ? QColor(0x15, 0x65, 0xc0)
                       : state == State::Error   ? QColor(0xc6, 0x28, 0x28)
                       : state == State::Warning ? QColor(0xef, 0x6c, 0x00)
                                                 : QColor(0x75, 0x75, 0x75);
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64}) {
        // A size whose image is missing is left out; if all are missing, the returned icon is
        // null.
        QPixmap pixmap(QStringLiteral(":/Vellumix/icons/vellumix-%1.png").arg(size));
        if (pixmap.isNull())
            continue;
        if (state == State::SignedOut) {
            // Faded: nothing is being kept in step.
            QPixmap faded(pixmap.size());
            faded.fill(Qt::transparent);
            QPainter painter(&faded);
            painter.setOpacity(0.45);
            painter.drawPixmap(0, 0, pixmap);
            pixmap = faded;
        }
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // At size 16 the radius is 3.52 and the centre lies at 11.48, so the dot ends at 15 and
        // leaves one pixel for its outline.
        const qreal radius = size * 0.22;
        painter.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
        painter.setBrush(dot);
        painter.drawEllipse(QPointF(size - radius - 1, size - radius - 1), radius, radius);
        icon.addPixmap(pixmap);
    }
    return icon;
}
