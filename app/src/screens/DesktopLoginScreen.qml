import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vellumix

// Sign-in, account creation and the password e-mail. The screen keeps only what the user typed and the
// last failure of its own operations; everything else comes from the authentication service.
Item {
    id: screen
    objectName: "desktopLoginScreen"

    property alias emailField: emailInput
    property alias passwordField: passwordInput
    property alias displayNameField: nameInput
    property bool isRegisterMode: false
    property bool isPasswordVisible: false
    // null while absent.
    property var screenErrorMessage: null

    readonly property bool busy: AuthService.isBusy
    readonly property string shownMessage: {
        const candidates = [screenErrorMessage, AuthService.errorMessage, AuthService.infoMessage];
        for (const candidate of candidates) {
            if (candidate !== null && candidate !== undefined && candidate !== "")
                return String(candidate).trim();
        }
        return "";
    }
    readonly property bool shownAsError: {
        const primary = AuthService.errorMessage;
        if (primary !== null && primary !== undefined && primary !== "")
            return String(primary).trim() !== "";
        return screenErrorMessage !== null && String(screenErrorMessage).trim() !== "";
    }

    // Runs `then` with the operation's result once the service has answered.
    function afterResult(pending, then) {
        if (pending && typeof pending.then === "function")
            pending.then(then);
        else
            then(pending);
    }

    // Keeps a failure's message and hands the keyboard to the field that needs fixing, so the next keys
    // the user types land there. `emailAtFault` names the e-mail field for operations that take nothing else.
    function keepFailure(succeeded, emailAtFault) {
        if (succeeded === true || !screen || screen.visible === undefined)
            return;
        screen.screenErrorMessage = AuthService.errorMessage;
        const field = emailAtFault || String(AuthService.errorMessage).includes("E-Mail-Adresse") ? emailInput
                                                                                               : passwordInput;
        field.forceActiveFocus(Qt.OtherFocusReason);
        // A wrong password is typed again, not edited.
        if (field === passwordInput)
            field.selectAll();
    }

    function submit() {
        screen.forceActiveFocus();
        screenErrorMessage = null;
        const pending = isRegisterMode
            ? AuthService.startRegisterWithEmailPassword(nameInput.text, emailInput.text, passwordInput.text)
            : AuthService.startSignInWithEmailPassword(emailInput.text, passwordInput.text);
        afterResult(pending, succeeded => keepFailure(succeeded, false));
    }

    function resetPassword() {
        screen.forceActiveFocus();
        screenErrorMessage = null;
        afterResult(AuthService.startSendPasswordResetForEmail(emailInput.text), succeeded => keepFailure(succeeded, true));
    }

    // Typing can start at once.
    Component.onCompleted: emailInput.forceActiveFocus()

    // A new message is scrolled into view: on a low window it would otherwise sit below the fold.
    onShownMessageChanged: if (shownMessage !== "") Qt.callLater(revealMessage)
    function revealMessage() {
        if (!messageBox.visible)
            return;
        const bottom = messageBox.mapToItem(scroller.contentItem, 0, messageBox.height).y + 24;
        if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(bottom - scroller.height, scroller.contentHeight - scroller.height);
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    ScrollPage {
        id: scroller
        objectName: "loginScroller"
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 48)

        ColumnLayout {
            id: column
            width: Math.min(520, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: Math.max(24, (scroller.contentHeight - implicitHeight) / 2)
            spacing: 0

            Rectangle {
                objectName: "appMark"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 72
                implicitHeight: 72
                radius: 24
                color: Theme.colors.primaryContainer
                VxIcon {
                    anchors.centerIn: parent
                    name: "cloud_done"
                    size: 38
                    color: Theme.colors.onPrimaryContainer
                }
            }

            Text {
                Layout.topMargin: 20
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Vellumix Desktop"
                font.family: Theme.fontFamily
                font.pixelSize: 32
                font.weight: 900
                color: Theme.colors.onSurface
            }

            Text {
                Layout.topMargin: 8
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Melde dich an, damit dein Desktop-Ordner sicher mit deinem Vellumix-Konto synchronisiert wird."
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.weight: 700
                color: Theme.colors.onSurfaceVariant
            }

            VxCard {
                Layout.topMargin: 24
                Layout.fillWidth: true
                padding: 24

                ColumnLayout {
                    width: parent.width
                    spacing: 14

                    Rectangle {
                        objectName: "modeToggle"
                        Layout.fillWidth: true
                        implicitHeight: 44
                        radius: 22
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.colors.outline
                        enabled: !screen.busy
                        opacity: enabled ? 1 : 0.45
                        clip: true

                        RowLayout {
                            anchors.fill: parent
                            spacing: 0
                            Repeater {
                                model: [
                                    { label: "Einloggen", icon: "login", register: false, name: "signInSegment" },
                                    { label: "Konto erstellen", icon: "person_add", register: true, name: "registerSegment" }
                                ]
                                delegate: AbstractButton {
                                    id: segment
                                    required property var modelData
                                    required property int index
                                    readonly property bool selected: screen.isRegisterMode === modelData.register
                                    objectName: modelData.name
                                    Layout.fillWidth: true
                                    Layout.fillHeight: true
                                    focusPolicy: Qt.TabFocus
                                    onClicked: screen.isRegisterMode = modelData.register
                                    Keys.onReturnPressed: event => { event.accepted = true; clicked(); }
                                    Keys.onEnterPressed: event => { event.accepted = true; clicked(); }
                                    // Rounded on the toggle's outer end only.
                                    background: Item {
                                        Rectangle {
                                            anchors.fill: parent
                                            anchors.margins: 1
                                            radius: 21
                                            color: segment.selected ? Theme.colors.secondaryContainer : "transparent"
                                        }
                                        Rectangle {
                                            width: parent.width / 2
                                            height: parent.height - 2
                                            y: 1
                                            x: segment.index === 0 ? parent.width / 2 : 0
                                            color: segment.selected ? Theme.colors.secondaryContainer : "transparent"
                                        }
                                        Rectangle {
                                            visible: segment.index === 1
                                            width: 1
                                            height: parent.height
                                            color: Theme.colors.outline
                                        }
                                        // Inside: the toggle clips what stands outside its outline.
                                        VxFocusRing {
                                            control: segment
                                            controlRadius: 21
                                            outset: -3
                                        }
                                    }
                                    contentItem: Item {
                                        RowLayout {
                                            anchors.centerIn: parent
                                            spacing: 8
                                            VxIcon {
                                                name: segment.selected ? "check" : segment.modelData.icon
                                                size: 18
                                                color: segment.selected ? Theme.colors.onSecondaryContainer : Theme.colors.onSurface
                                            }
                                            Text {
                                                text: segment.modelData.label
                                                font.family: Theme.fontFamily
                                                font.pixelSize: 14
                                                font.weight: 700
                                                color: segment.selected ? Theme.colors.onSecondaryContainer : Theme.colors.onSurface
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }

                    LoginTextField {
                        id: nameInput
                        objectName: "displayNameField"
                        Layout.fillWidth: true
                        visible: screen.isRegisterMode
                        placeholderText: "Name optional"
                        iconName: "badge"
                        onAccepted: emailInput.forceActiveFocus()
                    }

                    LoginTextField {
                        id: emailInput
                        objectName: "emailField"
                        Layout.fillWidth: true
                        placeholderText: "E-Mail-Adresse"
                        iconName: "alternate_email"
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                        onAccepted: passwordInput.forceActiveFocus()
                    }

                    LoginTextField {
                        id: passwordInput
                        objectName: "passwordField"
                        Layout.fillWidth: true
                        placeholderText: "Passwort"
                        iconName: "lock"
                        echoMode: screen.isPasswordVisible ? TextInput.Normal : TextInput.Password
                        inputMethodHints: screen.isPasswordVisible
                            ? Qt.ImhNoAutoUppercase
                            : Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        trailing: eyeButton
                        onAccepted: {
                            if (!screen.busy)
                                screen.submit();
                        }

                        AbstractButton {
                            id: eyeButton
                            objectName: "passwordVisibilityButton"
                            anchors.right: parent.right
                            anchors.rightMargin: 4
                            y: passwordInput.textCentre - height / 2
                            implicitWidth: 40
                            implicitHeight: 40
                            // Reached with Tab right after the password it belongs to.
                            focusPolicy: Qt.TabFocus
                            hoverEnabled: true
                            onClicked: screen.isPasswordVisible = !screen.isPasswordVisible
                            Keys.onReturnPressed: event => { event.accepted = true; clicked(); }
                            Keys.onEnterPressed: event => { event.accepted = true; clicked(); }
                            background: Item {
                                Rectangle {
                                    anchors.fill: parent
                                    radius: width / 2
                                    color: Theme.colors.onSurfaceVariant
                                    opacity: eyeButton.down ? 0.16 : (eyeButton.hovered ? 0.08 : 0)
                                }
                                VxFocusRing {
                                    control: eyeButton
                                    controlRadius: eyeButton.width / 2
                                    outset: -2
                                }
                            }
                            contentItem: VxIcon {
                                name: screen.isPasswordVisible ? "visibility_off" : "visibility"
                                size: 22
                                color: Theme.colors.onSurfaceVariant
                            }
                        }
                    }

                    VxButton {
                        id: mainButton
                        objectName: "submitButton"
                        Layout.fillWidth: true
                        text: screen.isRegisterMode ? "Konto erstellen" : "Einloggen"
                        iconName: screen.isRegisterMode ? "person_add" : "login"
                        busy: screen.busy
                        enabled: !screen.busy
                        onClicked: screen.submit()
                    }

                    // Drawn by us, not the style: its ripple lands in the window's corner under the software
                    // renderer.
                    VxButton {
                        objectName: "forgotPasswordButton"
                        Layout.alignment: Qt.AlignRight
                        filled: false
                        flat: true
                        text: "Passwort vergessen?"
                        enabled: !screen.busy
                        onClicked: screen.resetPassword()
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.colors.outlineVariant }
                        Text {
                            text: "oder"
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            font.weight: 700
                            color: Theme.colors.onSurfaceVariant
                        }
                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.colors.outlineVariant }
                    }

                    Flow {
                        id: providers
                        Layout.fillWidth: true
                        spacing: 10
                        // Centres the buttons of each line by padding the flow on both sides.
                        readonly property real rowWidth: googleButton.implicitWidth + appleButton.implicitWidth + spacing
                        leftPadding: rowWidth <= width ? (width - rowWidth) / 2 : Math.max(0, (width - googleButton.implicitWidth) / 2)

                        VxButton {
                            id: googleButton
                            objectName: "googleButton"
                            filled: false
                            text: "Mit Google anmelden"
                            enabled: !screen.busy
                            iconItem: Component {
                                Text {
                                    text: "\uf1a0"
                                    font.family: "forkawesome"
                                    font.pixelSize: 28
                                    color: Theme.colors.primary
                                }
                            }
                            onClicked: AuthService.startSignInWithGoogle()
                        }

                        VxButton {
                            id: appleButton
                            objectName: "appleButton"
                            filled: false
                            text: "Mit Apple anmelden"
                            enabled: !screen.busy
                            iconItem: Component {
                                Text {
                                    text: "\uf179"
                                    font.family: "forkawesome"
                                    font.pixelSize: 22
                                    color: Theme.colors.primary
                                }
                            }
                            onClicked: AuthService.startSignInWithApple()
                        }
                    }

                    MessageBox {
                        id: messageBox
                        objectName: "messageBox"
                        Layout.fillWidth: true
                        Layout.topMargin: 16 - 14
                        visible: screen.shownMessage !== ""
                        message: screen.shownMessage
                        isError: screen.shownAsError
                    }
                }
            }

            Text {
                Layout.topMargin: 20
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Nach dem Login zeigt Vellumix Desktop nur den Sync-Ordner, den Speicherplatz und den aktuellen Sync-Status an."
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: 700
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
}
