import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7
import Q7.State

// The offline skill store: the shipped catalogue, one entry's text, and
// installs, updates and uninstalls. Everything it decides lives in
// SkillStorePageState.
Item {
    id: page

    property ChatProvider chat: null
    property SkillsProvider skills: null

    signal back()

    SkillStorePageState {
        id: pageState
        skills: page.skills
        chat: page.chat
        onMessage: (text, durationMs) => TransientMessages.show(text, durationMs)
    }

    readonly property var detail: pageState.detail

    PageBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: pageState.selected.length > 0 && page.detail.name ? page.detail.name : "技能商店"
        onBackClicked: if (!pageState.back()) page.back()
    }

    Q7Label {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 600)
        visible: pageState.error.length > 0 && pageState.selected.length === 0
        horizontalAlignment: Text.AlignHCenter
        text: pageState.error
        color: Theme.colors.danger
        wrapMode: Text.Wrap
    }
    Q7Spinner {
        anchors.centerIn: parent
        width: 28
        height: 28
        running: !pageState.loaded && pageState.error.length === 0
        visible: running
    }

    ListView {
        id: list
        objectName: "storeList"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 760)
        visible: pageState.loaded && pageState.error.length === 0 && pageState.selected.length === 0
        topMargin: 12
        bottomMargin: 24
        spacing: 10
        clip: true
        model: pageState.entries
        Basic.ScrollBar.vertical: Q7ScrollBar {}

        header: Q7Label {
            width: list.width // qmllint disable unqualified
            bottomPadding: 10
            text: "装上的技能会跟内置的放在一起，模型下次翻技能表就看得见。货架在 App 里，不用联网。"
            color: Theme.colors.textSecondary
            wrapMode: Text.Wrap
        }

        delegate: FadeSlideIn {
            id: entry
            required property var modelData
            required property int index
            width: list.width // qmllint disable unqualified
            height: card.height
            delay: index * 40

            GlassPanel {
                id: card
                width: entry.width
                height: cardRow.implicitHeight + 28
                radius: 16
                liquidRim: true
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 10
                    Column {
                        Layout.fillWidth: true
                        spacing: 4
                        Row {
                            spacing: 8
                            Q7Label { text: entry.modelData.name; weight: 600 }
                            Rectangle {
                                visible: entry.modelData.chip.length > 0
                                readonly property color tone: entry.modelData.state === "update" ? Theme.colors.accent : Theme.colors.textTertiary
                                implicitWidth: chipText.implicitWidth + 12
                                implicitHeight: 20
                                radius: 10
                                color: "transparent"
                                border.width: 1
                                border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.4)
                                Q7Label { id: chipText; anchors.centerIn: parent; text: entry.modelData.chip; size: 11; color: parent.tone; lineHeightFactor: 1 }
                            }
                        }
                        Q7Label { width: parent.width; text: entry.modelData.summary; size: 13; color: Theme.colors.textSecondary; wrapMode: Text.Wrap }
                        Flow {
                            width: parent.width
                            spacing: 6
                            Repeater {
                                model: entry.modelData.tags
                                Rectangle {
                                    required property string modelData
                                    implicitWidth: tagText.implicitWidth + 12
                                    implicitHeight: 20
                                    radius: 6
                                    color: Theme.colors.accentSoft
                                    Q7Label { id: tagText; anchors.centerIn: parent; text: parent.modelData; size: 11; color: Theme.colors.accent; lineHeightFactor: 1 }
                                }
                            }
                        }
                    }
                    PageIconButton {
                        visible: entry.modelData.state !== "own"
                        enabled: !pageState.busy // qmllint disable unqualified
                        iconName: entry.modelData.state === "none" ? "add" : "delete"
                        tint: entry.modelData.state === "none" ? Theme.colors.accent : Theme.colors.textSecondary
                        tip: entry.modelData.state === "none" ? "装上" : "卸载"
                        onClicked: entry.modelData.state === "none" ? pageState.install(entry.modelData.id)
                                                                    : page.confirmUninstall(entry.modelData)
                    }
                    Q7Icon { name: "chevron"; color: Theme.colors.textTertiary }
                }
                TapHandler { onTapped: pageState.select(entry.modelData.id) } // qmllint disable unqualified
            }
        }
    }

    Basic.ScrollView {
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: pageState.selected.length > 0
        contentWidth: availableWidth
        Column {
            width: Math.min(parent.width - 32, 760)
            x: (parent.width - width) / 2
            topPadding: 12
            bottomPadding: 24
            spacing: 12
            Q7Label { width: parent.width; text: page.detail.summary || ""; color: Theme.colors.textSecondary; wrapMode: Text.Wrap }
            Flow {
                width: parent.width
                spacing: 6
                Repeater {
                    model: page.detail.tags || []
                    Rectangle {
                        required property string modelData
                        implicitWidth: detailTag.implicitWidth + 12
                        implicitHeight: 20
                        radius: 6
                        color: Theme.colors.accentSoft
                        Q7Label { id: detailTag; anchors.centerIn: parent; text: parent.modelData; size: 11; color: Theme.colors.accent; lineHeightFactor: 1 }
                    }
                }
            }
            GlassPanel {
                width: parent.width
                height: skillText.implicitHeight + 28
                radius: 16
                TextEdit {
                    id: skillText
                    x: 14; y: 14
                    width: parent.width - 28
                    text: page.detail.skillMd || ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: Theme.colors.textPrimary
                    selectionColor: Theme.colors.accentSoft
                    font: Theme.font(13 * Theme.textScale, 400, true)
                }
            }
            RowLayout {
                width: parent.width
                spacing: 8
                Q7Label { Layout.fillWidth: true; text: page.detail.statusLine || ""; color: Theme.colors.textSecondary; wrapMode: Text.Wrap }
                Q7Button {
                    visible: page.detail.uninstall === true
                    enabled: !pageState.busy
                    kind: "outlined"
                    text: "卸载"
                    onClicked: page.confirmUninstall(page.detail)
                }
                Q7Button {
                    visible: (page.detail.installLabel || "").length > 0
                    enabled: !pageState.busy
                    text: page.detail.installLabel || ""
                    onClicked: pageState.install(page.detail.id)
                }
            }
        }
    }

    function confirmUninstall(entry) {
        if (pageState.busy) return
        uninstallDialog.entryId = entry.id
        uninstallDialog.title = "卸载「" + entry.name + "」？"
        uninstallDialog.open()
    }

    Q7Dialog {
        id: uninstallDialog
        property string entryId
        preferredWidth: 420
        rejectText: "算了"
        acceptText: "卸载"
        acceptDanger: true
        onConfirmed: pageState.uninstall(entryId)
        Q7Label { Layout.fillWidth: true; text: "这个技能的文件会被删掉。如果你自己改过正文，那些改动也会一起没。"; wrapMode: Text.Wrap }
    }

}
