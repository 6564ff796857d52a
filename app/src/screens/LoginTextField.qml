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

    VxIcon {
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        name: field.iconName
        size: 22
        color: Theme.colors.onSurfaceVariant
    }
}
