import QtQuick
import QtQuick.Controls
import Vellumix

// A switch of the sync screen's settings. Drawn plainly, with the theme's focus ring: the style's handle
// needs a layer, which the software renderer leaves out.
Switch {
    id: control
    spacing: 12
    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 32
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Theme.colors.primary : Theme.colors.surfaceContainerHighest
        border.width: control.checked ? 0 : 2
        border.color: Theme.colors.outline
        Rectangle {
            readonly property real size: control.checked ? 24 : 16
            width: size
            height: size
            radius: size / 2
            x: control.checked ? parent.width - width - 4 : (parent.height - height) / 2
            y: (parent.height - height) / 2
            color: control.checked ? Theme.colors.onPrimary : Theme.colors.outline
        }
        VxFocusRing {
            control: control
            controlRadius: parent.radius
        }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        text: control.text
        color: Theme.colors.onSurface
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
        wrapMode: Text.WordWrap
    }
    // Enter as well as Space, as on every button of the screen.
    Keys.onReturnPressed: event => { toggleWithKey(event); }
    Keys.onEnterPressed: event => { toggleWithKey(event); }
    function toggleWithKey(event) {
        event.accepted = true;
        toggle();
        toggled();
    }
}
