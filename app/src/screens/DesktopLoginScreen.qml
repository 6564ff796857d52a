import QtQuick
import QtQuick.Controls
import Vellumix

Item {
    objectName: "desktopLoginScreen"

    Column {
        anchors.centerIn: parent
        spacing: 16
        Label {
            text: "Vellumix Desktop"
            font.pixelSize: 32
            font.weight: Font.Black
            color: Theme.colors.onSurface
        }
        TextField {
            objectName: "emailField"
            placeholderText: "E-Mail-Adresse"
            width: 320
        }
    }
}
