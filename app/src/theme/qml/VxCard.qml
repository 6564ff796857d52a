import QtQuick
import Vellumix

// A card of the theme: low surface container, no elevation, radius 28.
Rectangle {
    default property alias content: inner.data
    property int padding: 24

    color: Theme.colors.surfaceContainerLow
    radius: Theme.cardRadius
    implicitWidth: inner.implicitWidth + 2 * padding
    implicitHeight: inner.implicitHeight + 2 * padding

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: parent.padding
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
