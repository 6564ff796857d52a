import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellumix

// The signed-in user's one screen: account and status, storage, sync folders, the last run, errors and
// every sync action. It keeps nothing of its own; every value is bound to the services.
//
// The page scrolls; the run bar at the bottom does not. It holds what a user comes for and must never
// look for: the run's error, its progress and "Jetzt synchronisieren", at every window size. An error
// grows the bar upwards, so the buttons stay where they were.
Item {
    id: screen
    objectName: "desktopSyncScreen"

    readonly property bool configured: SyncService.folderCount > 0
    readonly property real usedFraction: SyncService.usageLoaded && SyncService.storageBytes > 0
                                         ? Math.min(1, Math.max(0, SyncService.usedBytes / SyncService.storageBytes))
                                         : 0
    readonly property string errorText: SyncService.errorMessage
    readonly property bool showError: errorText.trim() !== ""
    // Until the account's folder list is read nothing about its folders or its last run is known: the
    // screen says so instead of showing an empty configuration that may not be the user's.
    readonly property bool loaded: SyncService.foldersLoaded
    readonly property bool paused: SyncService.isConfigured && !SyncService.syncEnabled
    readonly property string usageError: (SyncService.usageError || "").trim()
    readonly property var activity: SyncService.activity || []
    readonly property string loadingText: "Wird geladen ..."

    component SectionTitle: Text {
        color: Theme.colors.onSurface
        font.family: Theme.fontFamily
        font.pixelSize: 20
        font.weight: Font.ExtraBold
    }
    component MutedText: Text {
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }

    ScrollPage {
        id: scroller
        objectName: "syncScroller"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: runBar.top
        contentHeight: page.implicitHeight + 2 * page.y

        ColumnLayout {
            id: page
            width: Math.min(820, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: 24
            spacing: 20

            // 1. Header: app and account on the left; status and account actions on the right, below when narrow.
            // Whether they fit side by side depends on the window alone: the title (the account label gives way
            // with an ellipsis) and actions whose widths do not change with the status or a running check.
            GridLayout {
                id: header
                objectName: "header"
                Layout.fillWidth: true
                columns: appTile.implicitWidth + identity.spacing + titleText.implicitWidth + columnSpacing
                         + actions.implicitWidth <= page.width ? 2 : 1
                columnSpacing: 16
                rowSpacing: 14

                RowLayout {
                    id: identity
                    Layout.fillWidth: true
                    spacing: 14
                    Rectangle {
                        id: appTile
                        implicitWidth: 52
                        implicitHeight: 52
                        radius: 18
                        color: Theme.colors.primary
                        VxIcon {
                            anchors.centerIn: parent
                            name: "cloud_done"
                            size: 28
                            color: Theme.colors.onPrimary
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            id: titleText
                            text: "Vellumix Desktop"
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 26
                            font.weight: Font.Black
                        }
                        MutedText {
                            objectName: "accountLabel"
                            Layout.fillWidth: true
                            text: AuthService.accountLabel
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                        }
                    }
                }

                RowLayout {
                    id: actions
                    Layout.alignment: header.columns === 2 ? Qt.AlignRight | Qt.AlignVCenter : Qt.AlignLeft
                    spacing: 10
                    StatusPill {
                        objectName: "statusPill"
                        text: SyncService.statusLabel
                        reservedTexts: ["Nicht angemeldet", "Ordner auswählen", "Pausiert", "Synchronisiert gerade",
                                        "Fehler", "Aktuell", screen.loadingText]
                    }
                    VxButton {
                        objectName: "checkUpdatesButton"
                        filled: false
                        text: "Update prüfen"
                        iconName: "system_update"
                        busy: UpdateService.isChecking
                        enabled: !UpdateService.isChecking
                        // The update service's forced check; see its QML face.
                        onClicked: UpdateService.requestCheckForUpdates(true)
                    }
                    VxButton {
                        objectName: "signOutButton"
                        filled: false
                        text: "Abmelden"
                        iconName: "logout"
                        enabled: !AuthService.isBusy
                        onClicked: SyncService.requestSignOut()
                    }
                }
            }

            // 2. Update notice, while a newer release is known that the user has not postponed.
            Loader {
                id: updateBannerSlot
                objectName: "updateBannerSlot"
                Layout.fillWidth: true
                readonly property var release: UpdateService.latestRelease
                active: release !== undefined && release !== null && release.updateAvailable && !release.isDismissed
                visible: active
                sourceComponent: UpdateBanner {}
            }

            // 3. Storage. Figures that could not be fetched read as not available, with the reason.
            VxCard {
                id: storageCard
                objectName: "storageCard"
                Layout.fillWidth: true
                readonly property bool failed: screen.usageError !== ""
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            SectionTitle { text: "Speicherplatz" }
                            MutedText {
                                objectName: "storageFreeText"
                                Layout.fillWidth: true
                                text: storageCard.failed ? "Speicherplatz nicht verfügbar"
                                      : SyncService.usageLoaded
                                      ? Formatters.formatFileSize(Math.max(0, SyncService.storageBytes - SyncService.usedBytes))
                                        + " frei von " + Formatters.formatFileSize(SyncService.storageBytes)
                                      : "Speicherplatz wird geladen ..."
                            }
                        }
                        Text {
                            id: storagePercent
                            objectName: "storagePercentText"
                            // As wide as the widest figure, aligned right: the free-space text beside it keeps
                            // its place while the usage loads and whatever the percentage.
                            Layout.preferredWidth: Math.ceil(widestPercent.advanceWidth)
                            horizontalAlignment: Text.AlignRight
                            text: storageCard.failed ? "–"
                                  : SyncService.usageLoaded ? Math.round(screen.usedFraction * 100) + " %" : "..."
                            color: Theme.colors.primary
                            font.family: Theme.fontFamily
                            font.pixelSize: 24
                            font.weight: Font.Black
                            TextMetrics {
                                id: widestPercent
                                font: storagePercent.font
                                text: "100 %"
                            }
                        }
                    }
                    ProgressBar {
                        objectName: "storageBar"
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        value: storageCard.failed ? 0 : screen.usedFraction
                    }
                    MutedText {
                        objectName: "storageCountText"
                        Layout.fillWidth: true
                        text: storageCard.failed ? screen.usageError
                              : SyncService.usageLoaded
                              ? Formatters.formatFileSize(SyncService.usedBytes) + " belegt · " + SyncService.fileCount
                                + " Cloud-Dateien"
                              : "Cloud-Status wird aktualisiert"
                    }
                }
            }

            // 4. Folders.
            VxCard {
                objectName: "folderCard"
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 14
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            SectionTitle { text: "Sync-Ordner" }
                            MutedText {
                                objectName: "folderSummaryText"
                                Layout.fillWidth: true
                                text: !screen.loaded ? "Ordner werden geladen ..."
                                      : screen.configured
                                      ? SyncService.folderCount + " Ordner werden mit Vellumix synchronisiert."
                                      : "Wähle einen oder mehrere Ordner aus, die automatisch synchronisiert werden sollen."
                            }
                        }
                        Rectangle {
                            implicitWidth: Math.max(40, badgeText.implicitWidth + 20)
                            implicitHeight: 40
                            radius: 20
                            color: Theme.colors.secondaryContainer
                            Text {
                                id: badgeText
                                objectName: "folderCountBadge"
                                anchors.centerIn: parent
                                text: screen.loaded ? SyncService.folderCount : "..."
                                color: Theme.colors.onSecondaryContainer
                                font.family: Theme.fontFamily
                                font.pixelSize: 16
                                font.weight: Font.Black
                            }
                        }
                    }

                    // Tiles are made per position and read their folder, so a change of the list updates them
                    // in place instead of rebuilding them under the layout.
                    Column {
                        id: folderTiles
                        Layout.fillWidth: true
                        visible: screen.loaded && screen.configured
                        spacing: 12
                        Repeater {
                            model: SyncService.folderCount
                            delegate: SyncFolderTile {
                                required property int index
                                objectName: "syncFolderTile" + index
                                width: folderTiles.width
                                folder: SyncService.folders[index] || ({})
                                service: SyncService
                            }
                        }
                    }

                    Rectangle {
                        objectName: "noFolderBox"
                        visible: screen.loaded && !screen.configured
                        Layout.fillWidth: true
                        implicitHeight: 64
                        radius: 20
                        color: Theme.colors.surfaceContainerHighest
                        border.width: 1
                        border.color: Theme.colors.outlineVariant
                        MutedText {
                            anchors.centerIn: parent
                            text: "Noch kein Ordner ausgewählt"
                            font.weight: Font.DemiBold
                        }
                    }

                    // While the list is read: a neutral place holder of the empty box's size.
                    Rectangle {
                        objectName: "folderLoadingBox"
                        visible: !screen.loaded
                        Layout.fillWidth: true
                        implicitHeight: 64
                        radius: 20
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.colors.outlineVariant
                        BusyIndicator {
                            anchors.centerIn: parent
                            implicitWidth: 32
                            implicitHeight: 32
                            running: parent.visible
                        }
                    }

                    // A failed action on one folder (opening it, say): the user's to read and put away; it is
                    // not the run's error and leaves the status alone.
                    Rectangle {
                        objectName: "folderMessageBox"
                        visible: (SyncService.folderMessage || "").trim() !== ""
                        Layout.fillWidth: true
                        implicitHeight: folderMessageRow.implicitHeight + 20
                        radius: 20
                        color: Theme.colors.errorContainer
                        RowLayout {
                            id: folderMessageRow
                            anchors.fill: parent
                            anchors.leftMargin: 16
                            anchors.rightMargin: 6
                            anchors.topMargin: 10
                            anchors.bottomMargin: 10
                            spacing: 8
                            VxIcon {
                                name: "error_outline"
                                size: 20
                                color: Theme.colors.onErrorContainer
                            }
                            Text {
                                objectName: "folderMessageText"
                                Layout.fillWidth: true
                                text: SyncService.folderMessage
                                color: Theme.colors.onErrorContainer
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                font.weight: Font.Bold
                                wrapMode: Text.Wrap
                            }
                            VxButton {
                                objectName: "dismissFolderMessageButton"
                                filled: false
                                flat: true
                                text: "Schließen"
                                iconName: "close"
                                labelColor: Theme.colors.onErrorContainer
                                onClicked: SyncService.dismissFolderMessage()
                            }
                        }
                    }

                    Flow {
                        Layout.fillWidth: true
                        // Which of the two a user needs is known only once the list is read.
                        visible: screen.loaded
                        spacing: 10
                        VxButton {
                            objectName: "chooseFolderButton"
                            text: screen.configured ? "Weiteren Ordner hinzufügen" : "Ordner auswählen"
                            iconName: "folder_open"
                            enabled: !SyncService.isSyncing
                            onClicked: SyncService.requestChooseFolder()
                        }
                        VxButton {
                            objectName: "createDefaultFolderButton"
                            filled: false
                            text: "Vellumix-Ordner anlegen"
                            iconName: "create_new_folder"
                            enabled: !SyncService.isSyncing
                            onClicked: SyncService.requestCreateDefaultFolder()
                        }
                    }
                }
            }

            // 5. The last run.
            Flow {
                Layout.fillWidth: true
                spacing: 12
                InfoTile {
                    objectName: "lastSyncTile"
                    label: "Letzter Sync"
                    value: screen.loaded ? Formatters.formatDateTime(SyncService.lastSyncAt) : "..."
                }
                InfoTile {
                    objectName: "localFilesTile"
                    label: "Lokal erkannt"
                    value: screen.loaded ? SyncService.lastLocalFiles + " Dateien" : "..."
                }
                InfoTile {
                    objectName: "uploadedTile"
                    label: "Hochgeladen"
                    value: screen.loaded ? String(SyncService.lastUploaded) : "..."
                }
                InfoTile {
                    objectName: "downloadedTile"
                    label: "Heruntergeladen"
                    value: screen.loaded ? String(SyncService.lastDownloaded) : "..."
                }
            }

            // What the last run had to skip: a note, not an error. The run completed and the status stays
            // "Aktuell"; the note stays until a run skips nothing.
            Rectangle {
                objectName: "runNoticeBox"
                visible: (SyncService.runNotice || "").trim() !== ""
                Layout.fillWidth: true
                implicitHeight: noticeColumn.implicitHeight + 28
                radius: 18
                color: Theme.colors.tertiaryContainer
                ColumnLayout {
                    id: noticeColumn
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 4
                    Text {
                        text: "Hinweis zum letzten Lauf"
                        color: Theme.colors.onTertiaryContainer
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.ExtraBold
                    }
                    Text {
                        objectName: "runNoticeText"
                        Layout.fillWidth: true
                        text: SyncService.runNotice
                        color: Theme.colors.onTertiaryContainer
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                    }
                    // Files gone from the cloud are sent again only when the user asks: they may have been
                    // deleted there on purpose.
                    VxButton {
                        objectName: "restoreMissingButton"
                        visible: SyncService.missingInCloudCount > 0
                        filled: false
                        text: "Fehlende hochladen"
                        iconName: "cloud_upload"
                        enabled: !SyncService.isSyncing
                        onClicked: SyncService.requestRestoreMissing()
                    }
                }
            }

            ConflictCopiesCard {
                objectName: "conflictCard"
                Layout.fillWidth: true
                service: SyncService
            }

            // What the last runs did to which file, newest first. The list scrolls within its card, so a long
            // history does not stretch the page.
            VxCard {
                objectName: "activityCard"
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    SectionTitle { text: "Zuletzt" }
                    MutedText {
                        objectName: "activityEmptyText"
                        Layout.fillWidth: true
                        visible: activityList.count === 0
                        text: screen.loaded ? "Noch keine Dateien synchronisiert." : screen.loadingText
                    }
                    ListView {
                        id: activityList
                        objectName: "activityList"
                        readonly property int shownRows: 6
                        readonly property real rowHeight: 52
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(count, shownRows) * rowHeight
                        visible: count > 0
                        clip: true
                        interactive: count > shownRows
                        boundsBehavior: Flickable.StopAtBounds
                        model: screen.activity
                        ScrollBar.vertical: ScrollBar {
                            policy: activityList.count > activityList.shownRows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                        }
                        delegate: ActivityRow {
                            required property var modelData
                            width: ListView.view.width - (activityList.interactive ? 12 : 0)
                            height: activityList.rowHeight
                            entry: modelData
                        }
                    }
                }
            }

            // Changes made on other devices: left alone by default, as local content always wins; taken over
            // when switched on, with both versions kept when this device changed the file too.
            ColumnLayout {
                objectName: "cloudChangesOption"
                Layout.fillWidth: true
                spacing: 2
                SettingSwitch {
                    id: cloudChangesSwitch
                    objectName: "cloudChangesSwitch"
                    Layout.fillWidth: true
                    text: "Änderungen aus der Cloud übernehmen"
                    checked: SyncService.takesCloudChanges
                    onToggled: SyncService.requestTakesCloudChanges(checked)
                }
                MutedText {
                    objectName: "cloudChangesExplanation"
                    Layout.fillWidth: true
                    leftPadding: cloudChangesSwitch.indicator.width + cloudChangesSwitch.spacing
                    text: "Auf anderen Geräten geänderte Dateien werden hier aktualisiert. Wurde eine Datei auch hier geändert, bleiben beide Fassungen erhalten."
                }
            }

            // Desktop integration: starting with the session (off until switched on).
            RowLayout {
                objectName: "desktopOptions"
                visible: AutostartService.isAvailable
                Layout.fillWidth: true
                spacing: 8
                SettingSwitch {
                    id: autostartSwitch
                    objectName: "autostartSwitch"
                    text: "Mit der Anmeldung starten"
                    checked: AutostartService.isEnabled
                    onToggled: AutostartService.setEnabled(checked)
                }
                MutedText {
                    objectName: "autostartError"
                    visible: AutostartService.errorMessage !== ""
                    Layout.fillWidth: true
                    text: AutostartService.errorMessage
                }
            }
        }
    }

    // 6. and 7. The run: its error, its progress or the time of the last one, and the actions. Fixed at the
    // bottom of the window, above nothing that scrolls.
    Rectangle {
        id: runBar
        objectName: "runBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: runColumn.implicitHeight + 2 * 14
        color: Theme.colors.surfaceContainer

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }

        // The engine's progress while a run is in progress, as a line along the bar's top edge.
        ProgressBar {
            id: progressBar
            objectName: "syncProgressBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 4
            padding: 0
            opacity: SyncService.isSyncing ? 1 : 0
            from: 0
            to: 1
            value: runStatus.fraction
            background: Rectangle {
                color: Theme.colors.primaryContainer
            }
            contentItem: Item {
                Rectangle {
                    width: progressBar.visualPosition * parent.width
                    height: parent.height
                    color: Theme.colors.primary
                }
            }
        }

        ColumnLayout {
            id: runColumn
            width: page.width
            x: (runBar.width - width) / 2
            y: 14
            spacing: 12

            // The error of the last operation. It opens above the status and the buttons, which keep their
            // place at the bottom.
            Rectangle {
                objectName: "errorBox"
                visible: screen.showError
                Layout.fillWidth: true
                implicitHeight: errorLabel.implicitHeight + 24
                radius: 18
                color: Theme.colors.errorContainer
                Text {
                    id: errorLabel
                    objectName: "errorText"
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    anchors.topMargin: 12
                    anchors.bottomMargin: 12
                    text: screen.errorText
                    color: Theme.colors.onErrorContainer
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                }
            }

            // The status beside the buttons where the window is wide enough, above them where not. The choice
            // depends on the buttons shown alone, never on the text, so a run starting or ending moves nothing.
            GridLayout {
                id: runRow
                Layout.fillWidth: true
                readonly property real statusMinimumWidth: 280
                readonly property real actionsWidth: {
                    let sum = 0;
                    let shown = 0;
                    for (const button of [syncNowButton, resumeSyncButton, unlinkAllButton]) {
                        if (button.visible) {
                            sum += button.implicitWidth;
                            ++shown;
                        }
                    }
                    return sum + Math.max(0, shown - 1) * runActions.spacing;
                }
                columns: statusMinimumWidth + columnSpacing + actionsWidth <= runColumn.width ? 2 : 1
                columnSpacing: 16
                rowSpacing: 10

                // Between runs the time of the last one; during a run how far it got.
                MutedText {
                    id: runStatus
                    objectName: "syncProgressText"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    // The counts stay readable; a long list of names in flight gives way at its end.
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                    readonly property real filesDone: FileStore.filesDone || 0
                    readonly property real filesTotal: FileStore.filesTotal || 0
                    readonly property real bytesDone: FileStore.bytesDone || 0
                    readonly property real bytesTotal: FileStore.bytesTotal || 0
                    readonly property string currentFileName: FileStore.currentFileName || ""
                    // Bytes when the run moves any, so one large file does not sit at the last per cent; files
                    // otherwise (a run that only looks and hashes).
                    readonly property real fraction: bytesTotal > 0 ? Math.min(1, bytesDone / bytesTotal)
                                                     : filesTotal > 0 ? Math.min(1, filesDone / filesTotal) : 0
                    readonly property string lastRun: Formatters.formatDateTime(SyncService.lastSyncAt)
                    text: !screen.loaded && !SyncService.isSyncing ? screen.loadingText
                          : !SyncService.isSyncing
                          ? (lastRun === "Noch nicht synchronisiert" ? lastRun : "Letzter Sync: " + lastRun)
                          : filesDone + " von " + filesTotal + " Dateien"
                          + (bytesTotal > 0
                             ? " · " + Formatters.formatFileSize(bytesDone) + " von " + Formatters.formatFileSize(bytesTotal)
                             : "")
                          + (currentFileName !== "" ? " · " + currentFileName : "")
                }

                Flow {
                    id: runActions
                    objectName: "runActions"
                    Layout.fillWidth: runRow.columns === 1
                    Layout.preferredWidth: runRow.columns === 1 ? -1 : runRow.actionsWidth
                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                    spacing: 10
                    VxButton {
                        id: syncNowButton
                        objectName: "syncNowButton"
                        reservedTexts: ["Jetzt synchronisieren", "Synchronisiert ..."]
                        text: SyncService.isSyncing ? "Synchronisiert ..." : "Jetzt synchronisieren"
                        iconName: "sync"
                        busy: SyncService.isSyncing
                        enabled: screen.configured && !SyncService.isSyncing
                        onClicked: SyncService.requestSyncNow()
                    }
                    // Automatic synchronisation is off (a sign-out pauses it): the way back on.
                    VxButton {
                        id: resumeSyncButton
                        objectName: "resumeSyncButton"
                        visible: screen.paused
                        filled: false
                        text: "Synchronisierung fortsetzen"
                        iconName: "play_arrow"
                        onClicked: SyncService.requestResumeSync()
                    }
                    VxButton {
                        id: unlinkAllButton
                        objectName: "unlinkAllButton"
                        filled: false
                        text: "Alle Ordner trennen"
                        iconName: "link_off"
                        enabled: screen.configured
                        // Removes every folder at once: asked first.
                        onClicked: unlinkAllDialog.open()
                    }
                }
            }
        }
    }

    Dialog {
        id: unlinkAllDialog
        objectName: "unlinkAllDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(460, screen.width - 48)
        modal: true
        padding: 24
        onOpened: cancelUnlinkButton.forceActiveFocus(Qt.TabFocusReason)
        // Drawn plainly: the style's shadow needs a layer, which the software renderer paints black.
        background: Rectangle {
            radius: 28
            color: Theme.colors.surfaceContainerHigh
            border.width: 1
            border.color: Theme.colors.outlineVariant
        }
        // A plain dim behind it in both themes (the style's dark one washes the page out).
        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.45)
        }
        header: SectionTitle {
            topPadding: 24
            leftPadding: 24
            rightPadding: 24
            text: "Alle Ordner trennen?"
            wrapMode: Text.Wrap
        }

        contentItem: ColumnLayout {
            spacing: 20
            MutedText {
                Layout.fillWidth: true
                text: "Vellumix synchronisiert danach keinen Ordner mehr. Die Dateien auf diesem Computer und in "
                      + "der Cloud bleiben erhalten."
            }
            Flow {
                Layout.fillWidth: true
                layoutDirection: Qt.RightToLeft
                spacing: 10
                VxButton {
                    objectName: "confirmUnlinkAllButton"
                    text: "Alle Ordner trennen"
                    iconName: "link_off"
                    fillColor: Theme.colors.error
                    labelColor: Theme.colors.onError
                    onClicked: {
                        unlinkAllDialog.close();
                        SyncService.requestUnlinkAllFolders();
                    }
                }
                VxButton {
                    id: cancelUnlinkButton
                    objectName: "cancelUnlinkAllButton"
                    filled: false
                    text: "Abbrechen"
                    onClicked: unlinkAllDialog.close()
                }
            }
        }
    }

    // A short note about the update check the user asked for, or why the download page did not open. It
    // floats above the page, so showing and hiding it moves nothing.
    Rectangle {
        id: notice
        objectName: "updateNotice"
        readonly property string text: UpdateService.noticeText
        property bool shown: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: runBar.top
        anchors.bottomMargin: 16
        width: Math.min(noticeLabel.implicitWidth + 40, screen.width - 48)
        height: noticeLabel.implicitHeight + 28
        radius: 18
        color: UpdateService.noticeIsError ? Theme.colors.errorContainer : Theme.colors.inverseSurface
        visible: shown && text !== ""
        onTextChanged: {
            shown = text !== "";
            if (shown)
                noticeTimer.restart();
        }
        Text {
            id: noticeLabel
            objectName: "updateNoticeText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, screen.width - 88)
            text: notice.text
            wrapMode: Text.Wrap
            color: UpdateService.noticeIsError ? Theme.colors.onErrorContainer : Theme.colors.inverseOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.Bold
        }
        Timer {
            id: noticeTimer
            interval: 6000
            onTriggered: notice.shown = false
        }
    }
}
