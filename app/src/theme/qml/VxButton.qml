import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vellumix

// The shared shape of filled and outlined buttons: min. height 48, padding 18 left and right, label weight
// 800, fully rounded ends. `iconItem` replaces the icon (e.g. a progress indicator while busy).
// `reservedTexts` keeps room for the longest of the labels the button shows, so a changing label moves nothing.
// Only the keyboard focuses a button, and then a ring shows it: Space never acts on a focus nobody sees.
// Enter presses a focused button as Space does.
AbstractButton {
    id: button
    property bool filled: true
    // A text button: no outline, only the label and its hover and press tint.
    property bool flat: false
    property string iconName
    property Component iconItem
    property color fillColor: Theme.colors.primary
    property color labelColor: filled ? Theme.colors.onPrimary : Theme.colors.primary
    property var reservedTexts: []
    // Working: a small spinner in the label's colour replaces the icon, and the button keeps its full
    // contrast although it does not react.
    property bool busy: false

    implicitHeight: Math.max(Theme.buttonMinHeight, row.implicitHeight)
    implicitWidth: (reservedLabelWidth >= label.implicitWidth
                    ? (iconSlot.active ? iconSlot.Layout.preferredWidth + row.spacing : 0) + reservedLabelWidth
                    : row.implicitWidth)
                   + 2 * Theme.buttonHorizontalPadding
    readonly property real reservedLabelWidth: {
        metrics.font; // measured again once the label's font is known
        // Two pixels over the measured advance: a laid-out text may come out a fraction wider.
        return reservedTexts.length === 0 ? 0
                                          : Math.ceil(Math.max(...reservedTexts.map(t => metrics.advanceWidth(t))) + 2);
    }
    focusPolicy: Qt.TabFocus
    leftPadding: Theme.buttonHorizontalPadding
    rightPadding: Theme.buttonHorizontalPadding
    topPadding: 0
    bottomPadding: 0
    opacity: enabled || busy ? 1 : 0.45
    hoverEnabled: true

    Keys.onReturnPressed: event => { button.pressWithKey(event); }
    Keys.onEnterPressed: event => { button.pressWithKey(event); }
    function pressWithKey(event) {
        event.accepted = true;
        if (enabled)
            clicked();
    }

    background: Rectangle {
        radius: Math.min(Theme.buttonRadius, height / 2)
        color: button.filled ? button.fillColor : "transparent"
        border.width: button.filled || button.flat ? 0 : 1
        border.color: Theme.colors.outline
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.labelColor
            opacity: button.down ? 0.16 : (button.hovered ? 0.08 : 0)
        }
        VxFocusRing {
            control: button
            controlRadius: parent.radius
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
                id: iconSlot
                active: button.busy || button.iconItem !== null || button.iconName !== ""
                visible: active
                // Whole pixels, so a spinner taking the icon's place moves nothing beside it.
                Layout.preferredWidth: Math.max(20, Math.round(item ? item.implicitWidth : 0))
                sourceComponent: button.busy ? busySpinner : button.iconItem !== null ? button.iconItem : defaultIcon
            }
            Text {
                id: label
                text: button.text
                color: button.labelColor
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Theme.buttonLabelWeight
            }
        }
    }

    FontMetrics {
        id: metrics
        font: label.font
    }

    Component {
        id: busySpinner
        BusyIndicator {
            objectName: "buttonProgress"
            implicitWidth: 20
            implicitHeight: 20
            padding: 0
            running: true
            Material.accent: button.labelColor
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
