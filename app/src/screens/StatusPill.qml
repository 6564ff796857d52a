import QtQuick
import Vellumix

// A short status text, heavy, on a fully rounded pill in the primary container colour.
Rectangle {
    id: pill
    property string text

    implicitWidth: label.implicitWidth + 32
    implicitHeight: 40
    radius: height / 2
    color: Theme.colors.primaryContainer

    Text {
        id: label
        objectName: "statusPillText"
        anchors.centerIn: parent
        text: pill.text
        color: Theme.colors.onPrimaryContainer
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.Black
    }
}
