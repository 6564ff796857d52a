import QtQuick
import QtQuick.Layouts
import Vellumix

// The cloud versions the last run kept beside local files that had changed on both sides: how many, and
// each by name and folder with the action that opens the folder.
VxCard {
    id: card
    property var service
    readonly property var copies: service.conflictCopies || []
    // Enough to see what happened; the folders hold the rest.
    readonly property int shownCopies: 5

    visible: copies.length > 0

    component Muted: Text {
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        width: parent.width
        spacing: 10
        Text {
            text: "Konfliktkopien"
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 20
            font.weight: Font.ExtraBold
        }
        Muted {
            objectName: "conflictNoticeText"
            Layout.fillWidth: true
            text: card.service.conflictNotice
        }
        Repeater {
            model: card.copies.slice(0, card.shownCopies)
            delegate: RowLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 12
                VxIcon {
                    name: "file_copy"
                    color: Theme.colors.tertiary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        objectName: "conflictCopyName"
                        Layout.fillWidth: true
                        text: modelData.name
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.folder
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                }
                VxButton {
                    objectName: "openConflictFolderButton"
                    filled: false
                    text: "Ordner öffnen"
                    iconName: "folder_open"
                    onClicked: card.service.requestOpenFolder(modelData.folder)
                }
            }
        }
        Muted {
            Layout.fillWidth: true
            visible: card.copies.length > card.shownCopies
            text: "und " + (card.copies.length - card.shownCopies) + " weitere"
        }
    }
}
