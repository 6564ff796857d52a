import QtQuick
import Vellumix

// A short status text, heavy, on a fully rounded pill in the primary container colour. `widestText` keeps
// room for the longest status, so the pill and what stands beside it keep their place as the status changes.
Rectangle {
    id: pill
    property string text
    property string widestText

    implicitWidth: Math.max(label.implicitWidth, widest.advanceWidth) + 32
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

    TextMetrics {
        id: widest
        font: label.font
        text: pill.widestText
    }
}
