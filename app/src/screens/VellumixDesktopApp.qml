import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vellumix

ApplicationWindow {
    id: root
    objectName: "vellumixDesktopApp"
    title: "Vellumix"
    width: 1280
    height: 720
    // Below this the sync screen's buttons and tiles no longer fit beside each other without clipping.
    minimumWidth: 720
    minimumHeight: 560
    visible: true
    color: Theme.colors.surface

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.colors.primary
    Material.accent: Theme.colors.primary
    Material.background: Theme.colors.surface
    Material.foreground: Theme.colors.onSurface
    font.family: Theme.fontFamily

    DesktopAuthGate {
        anchors.fill: parent
    }
}
