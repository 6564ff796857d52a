import QtQuick
import Vellumix

// One counter of the last run: a small muted label above a bold value. The tile of the last sync time is
// wider and lets its value wrap onto a second line.
VxCard {
    id: tile
    property string label
    property string value
    readonly property bool wide: label === "Letzter Sync"

    width: wide ? 220 : 180
    padding: 16

    Column {
        width: tile.width - 2 * tile.padding
        spacing: 6
        Text {
            width: parent.width
            text: tile.label
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Text {
            objectName: "infoTileValue"
            width: parent.width
            // "Uhr" stays with its time when the value wraps.
            text: tile.value.replace(/ Uhr$/, "\u00a0Uhr")
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 17
            font.weight: Font.Bold
            wrapMode: tile.wide ? Text.Wrap : Text.NoWrap
            maximumLineCount: tile.wide ? 2 : 1
            elide: Text.ElideRight
        }
    }
}
