import QtQuick
import Vellumix

// The signed-in area: starts the services once per sign-in and always shows the sync screen.
Item {
    objectName: "desktopSyncBootstrap"

    SyncBootstrapStarter {}

    DesktopSyncScreen {
        anchors.fill: parent
    }
}
