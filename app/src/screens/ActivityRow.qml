import QtQuick
import QtQuick.Layouts
import Vellumix

// One file event of the last runs: what happened, to which file, and when.
Item {
    id: row
    // An entry of SyncService.activity: kind ("uploaded", "downloaded", "skipped", "conflict"), path,
    // reason (skipped ones) and at.
    property var entry: ({})

    readonly property string kind: entry.kind || ""
    readonly property string reason: (entry.reason || "").trim()
    readonly property string label: {
        switch (kind) {
        case "uploaded": return "Hochgeladen";
        case "downloaded": return "Heruntergeladen";
        case "skipped": return reason !== "" ? "Übersprungen: " + reason : "Übersprungen";
        case "conflict": return "Konfliktkopie";
        }
        return kind;
    }
    readonly property string iconName: {
        switch (kind) {
        case "uploaded": return "upload";
        case "downloaded": return "download";
        case "skipped": return "block";
        case "conflict": return "file_copy";
        }
        return "description";
    }

    implicitHeight: 52

    RowLayout {
        anchors.fill: parent
        spacing: 12

        Rectangle {
            implicitWidth: 34
            implicitHeight: 34
            radius: 12
            color: row.kind === "skipped" || row.kind === "conflict" ? Theme.colors.tertiaryContainer
                                                                      : Theme.colors.secondaryContainer
            VxIcon {
                anchors.centerIn: parent
                name: row.iconName
                size: 18
                color: row.kind === "skipped" || row.kind === "conflict" ? Theme.colors.onTertiaryContainer
                                                                          : Theme.colors.onSecondaryContainer
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Text {
                objectName: "activityLabel"
                Layout.fillWidth: true
                text: row.label
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.Bold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "activityPath"
                Layout.fillWidth: true
                text: row.entry.path || ""
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
                // The file's name stays readable; long folder names give way in the middle.
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }

        Text {
            objectName: "activityTime"
            text: row.entry.at ? Formatters.formatDateTime(row.entry.at) : ""
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
}
