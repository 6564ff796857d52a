import QtQuick
import Vellumix

// The ring around a control that has the keyboard focus: drawn just outside the control's own shape, in
// the primary colour, and only for focus that came from the keyboard.
Rectangle {
    property Item control
    property real controlRadius: 0
    // How far the ring stands outside the control; negative draws it inside (for clipped controls).
    property real outset: 4

    anchors.fill: parent
    anchors.margins: -outset
    radius: Math.max(0, controlRadius + outset)
    color: "transparent"
    border.width: 2
    border.color: Theme.colors.primary
    visible: control !== null && control.visualFocus
}
