import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellumix

// The shared shape of filled and outlined buttons: min. height 48, padding 18 left and right, label weight
// 800, fully rounded ends. `iconItem` replaces the icon (e.g. a progress indicator while busy).
AbstractButton {
    id: button
    property bool filled: true
    property string iconName
    property Component iconItem
    property color fillColor: Theme.colors.primary
    property color labelColor: filled ? Theme.colors.onPrimary : Theme.colors.primary

    implicitHeight: Math.max(Theme.buttonMinHeight, row.implicitHeight)
    implicitWidth: row.implicitWidth + 2 * Theme.buttonHorizontalPadding
    leftPadding: Theme.buttonHorizontalPadding
    rightPadding: Theme.buttonHorizontalPadding
    topPadding: 0
    bottomPadding: 0
    opacity: enabled ? 1 : 0.45
    hoverEnabled: true

    background: Rectangle {
        radius: Math.min(Theme.buttonRadius, height / 2)
        color: button.filled ? button.fillColor : "transparent"
        border.width: button.filled ? 0 : 1
        border.color: Theme.colors.outline
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.labelColor
            opacity: button.down ? 0.16 : (button.hovered ? 0.08 : 0)
        }
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Loader {
                active: button.iconItem !== null || button.iconName !== ""
                visible: active
                sourceComponent: button.iconItem !== null ? button.iconItem : defaultIcon
            }
            Text {
                text: button.text
                color: button.labelColor
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Theme.buttonLabelWeight
            }
        }
    }

    Component {
        id: defaultIcon
        VxIcon {
            name: button.iconName
            size: 20
            color: button.labelColor
        }
    }
}
