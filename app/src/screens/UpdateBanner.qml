import QtQuick
import QtQuick.Layouts
import Vellumix

// The card that announces a newer release: what it is, up to three of its notes, and the way to the
// download page or to postpone it. Shows nothing while no release is known.
VxCard {
    id: banner
    objectName: "updateBanner"

    readonly property var release: UpdateService.latestRelease

    visible: release !== undefined && release !== null
    padding: 20

    ColumnLayout {
        width: parent.width
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 14

            Rectangle {
                implicitWidth: 46
                implicitHeight: 46
                radius: 16
                color: Theme.colors.primaryContainer
                VxIcon {
                    anchors.centerIn: parent
                    name: "rocket_launch"
                    size: 26
                    color: Theme.colors.onPrimaryContainer
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "updateTitle"
                    text: "Update verfügbar"
                    font.family: Theme.fontFamily
                    font.pixelSize: 22
                    font.weight: 900
                    color: Theme.colors.onSurface
                }
                Text {
                    objectName: "updateText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: banner.release
                          ? "Vellumix " + banner.release.version + " für " + banner.release.label
                            + " ist verfügbar. Installiert ist Version " + UpdateService.installedVersion + "."
                          : ""
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.Bold
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }

        Flow {
            objectName: "updateNotes"
            Layout.fillWidth: true
            spacing: 8
            visible: banner.release ? banner.release.notes.length > 0 : false
            Repeater {
                model: banner.release ? banner.release.notes.slice(0, 3) : []
                delegate: SmallChip {
                    required property string modelData
                    objectName: "updateNoteChip"
                    text: modelData
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: 10
            VxButton {
                objectName: "openDownloadButton"
                text: "Download öffnen"
                iconName: "download"
                onClicked: UpdateService.requestOpenDownloadPage()
            }
            VxButton {
                objectName: "postponeUpdateButton"
                filled: false
                visible: banner.release ? !banner.release.mandatory : false
                text: "Später"
                iconName: "schedule"
                onClicked: UpdateService.requestDismissCurrentUpdate()
            }
        }
    }
}
