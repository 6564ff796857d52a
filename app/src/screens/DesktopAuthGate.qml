import QtQuick
import QtQuick.Controls
import Vellumix

// Chooses between the progress screen, the login screen and the signed-in area on every change of the
// authentication service. A Loader keeps its item while the chosen component stays the same, so typed text
// survives rebuilds that do not change the decision.
Item {
    id: gate
    objectName: "desktopAuthGate"

    readonly property string decision: !AuthService.isInitialized ? "progress"
                                     : (AuthService.hasCurrentUser ? "signedIn" : "login")

    Loader {
        id: page
        objectName: "authGatePage"
        anchors.fill: parent
        sourceComponent: gate.decision === "progress" ? progressScreen
                       : gate.decision === "login" ? loginScreen : bootstrap
    }

    Component {
        id: progressScreen
        Item {
            objectName: "progressScreen"
            BusyIndicator {
                anchors.centerIn: parent
                running: true
            }
        }
    }

    Component {
        id: loginScreen
        DesktopLoginScreen {}
    }

    Component {
        id: bootstrap
        DesktopSyncBootstrap {}
    }
}
