import QtQuick
import Vellumix

// A short status text, heavy, on a fully rounded pill in the primary container colour. `reservedTexts` keeps
// room for the longest status, so the pill and what stands beside it keep their place as the status changes.
Rectangle {
    id: pill
    property string text
    property var reservedTexts: []

    implicitWidth: Math.max(label.implicitWidth, reservedWidth) + 32
    readonly property real reservedWidth: {
        metrics.font; // measured again once the label's font is known
        // Two pixels over the measured advance: a laid-out text may come out a fraction wider.
        return reservedTexts.length === 0 ? 0
                                          : Math.ceil(Math.max(...reservedTexts.map(t => metrics.advanceWidth(t))) + 2);
    }
    implicitHeight: 40
    radius: height / 2
    color: Theme.colors.primaryContainer

    Text {
        id: label
        objectName: "statusPillText"
        anchors.centerIn: parent
        text: pill.text
        color: Theme.colors.onPrimaryContainer
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.Black
    }

    FontMetrics {
        id: metrics
        font: label.font
    }
}
