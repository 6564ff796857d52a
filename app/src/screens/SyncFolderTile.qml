import QtQuick
import QtQuick.Layouts
import Vellumix

// One configured folder: its name and path, its place in the cloud, and the open and unlink actions; when its
// path leads to another folder than the one chosen, the action that confirms it.
Rectangle {
    id: tile
    // An entry of SyncService.folders: path, cloudPrefix, displayName, awaitsConfirmation.
    property var folder
    property var service

    readonly property string cloudText: (folder.cloudPrefix || "").trim() !== ""
                                        ? "Cloud: " + folder.cloudPrefix : "Cloud: Hauptordner"

    implicitHeight: content.implicitHeight + 32
    radius: 20
    color: Theme.colors.surfaceContainer
    border.width: 1
    border.color: Theme.colors.outlineVariant

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Rectangle {
                implicitWidth: 44
                implicitHeight: 44
                radius: 14
                color: Theme.colors.secondaryContainer
                VxIcon {
                    anchors.centerIn: parent
                    name: "folder"
                    color: Theme.colors.onSecondaryContainer
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "folderTileName"
                    Layout.fillWidth: true
                    text: tile.folder.displayName || ""
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "folderTilePath"
                    Layout.fillWidth: true
                    text: tile.folder.path || ""
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: 10
            Item {
                width: chip.width
                height: openButton.height
                SmallChip {
                    id: chip
                    objectName: "folderCloudChip"
                    anchors.verticalCenter: parent.verticalCenter
                    text: tile.cloudText
                }
            }
            VxButton {
                objectName: "confirmFolderButton"
                visible: tile.folder.awaitsConfirmation === true
                text: "Ordner bestätigen"
                iconName: "verified"
                onClicked: tile.service.requestConfirmFolder(tile.folder.path)
            }
            VxButton {
                id: openButton
                objectName: "openFolderButton"
                filled: false
                text: "Im Explorer öffnen"
                iconName: "folder_open"
                onClicked: tile.service.requestOpenFolder(tile.folder.path)
            }
            VxButton {
                objectName: "unlinkFolderButton"
                filled: false
                text: "Trennen"
                iconName: "link_off"
                enabled: !tile.service.isSyncing
                onClicked: tile.service.requestUnlinkFolder(tile.folder.path)
            }
        }
    }
}
