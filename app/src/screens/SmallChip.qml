import QtQuick
import Vellumix

// A small label on a fully rounded, outlined chip in the surface colour.
Rectangle {
    id: chip
    property string text

    implicitWidth: label.implicitWidth + 24
    implicitHeight: 30
    radius: height / 2
    color: Theme.colors.surface
    border.width: 1
    border.color: Theme.colors.outlineVariant

    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text
        color: Theme.colors.onSurface
        font.family: Theme.fontFamily
        font.pointSize: 12
        font.weight: Font.Black
    }
}
