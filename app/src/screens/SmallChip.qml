import QtQuick
import Vellumix

// A small label on a fully rounded, outlined chip in the surface colour: quieter than the text it annotates.
Rectangle {
    id: chip
    property string text

    implicitWidth: label.implicitWidth + 24
    implicitHeight: 28
    radius: height / 2
    color: Theme.colors.surface
    border.width: 1
    border.color: Theme.colors.outlineVariant

    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: Font.ExtraBold
    }
}
