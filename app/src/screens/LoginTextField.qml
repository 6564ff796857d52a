import QtQuick
import QtQuick.Controls
import Vellumix

// A text field of the login card: a leading icon and an optional trailing button.
TextField {
    id: field
    property string iconName
    property Item trailing: null

    leftPadding: 48
    rightPadding: trailing ? 48 : 16
    font.family: Theme.fontFamily
    font.pixelSize: 16
    selectByMouse: true

    // Centred on the line of text, which the style sets below the field's middle.
    readonly property real textCentre: topPadding + (height - topPadding - bottomPadding) / 2

    VxIcon {
        anchors.left: parent.left
        anchors.leftMargin: 14
        y: field.textCentre - height / 2
        name: field.iconName
        size: 22
        color: Theme.colors.onSurfaceVariant
    }
}
