import QtQuick
import QtQuick.Controls
import Vellumix

Item {
    objectName: "desktopSyncScreen"

    Label {
        anchors.centerIn: parent
        text: "Vellumix Desktop"
        font.pixelSize: 32
        font.weight: Font.Black
        color: Theme.colors.onSurface
    }
}
