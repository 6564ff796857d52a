import QtQuick
import Vellumix

// The message panel of the login screen: an error or an information, across the full width.
Rectangle {
    id: box
    property string message
    property bool isError: false

    implicitHeight: label.implicitHeight + 2 * 14
    radius: 18
    color: isError ? Theme.colors.errorContainer : Theme.colors.primaryContainer

    Text {
        id: label
        objectName: "messageText"
        anchors.fill: parent
        anchors.margins: 14
        text: box.message
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: 800
        color: box.isError ? Theme.colors.onErrorContainer : Theme.colors.onPrimaryContainer
    }
}
