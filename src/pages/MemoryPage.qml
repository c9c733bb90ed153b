import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7
import Q7.State

// The long-term memories: search, kind filter, cards with edit and forget.
// Built once by the shell; the search text and the filter survive tab
// switches. Everything it decides lives in MemoryPageState.
Item {
    id: page

    property MemoryProvider memory: null

    MemoryPageState {
        id: pageState
        memory: page.memory
    }

    PageBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "记忆"
        showBack: false
        PageIconButton { objectName: "refreshButton"; iconName: "refresh"; tip: "刷新"; onClicked: pageState.refresh() }
    }

    ColumnLayout {
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 12
        width: Math.min(parent.width - 32, 760)
        spacing: 10

        Q7TextField {
            id: search
            objectName: "memorySearch"
            Layout.fillWidth: true
            leftPadding: 40
            rightPadding: 40
            placeholderText: "搜记忆里的内容、标签…"
            inputMethodHints: Qt.ImhNoPredictiveText
            EnterKey.type: Qt.EnterKeySearch
            onTextEdited: pageState.fieldEdited(text)
            onAccepted: pageState.submit(text)
            Q7Icon {
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                color: Theme.colors.textTertiary
            }
            PageIconButton {
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                visible: search.text.length > 0
                iconName: "close"
                iconSize: 16
                tip: ""
                onClicked: {
                    search.clear()
                    pageState.fieldEdited("")
                }
            }
        }

        ListView {
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            model: pageState.kinds
            delegate: PageChip {
                required property var modelData
                label: modelData.label
                selected: pageState.kind === modelData.id // qmllint disable unqualified
                onClicked: pageState.kind = modelData.id // qmllint disable unqualified
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Q7Spinner {
                anchors.centerIn: parent
                width: 28
                height: 28
                running: pageState.view === "loading"
                visible: running
            }
            Q7Label {
                anchors.centerIn: parent
                visible: pageState.view === "kindEmpty"
                text: "这一类还没有。"
                color: Theme.colors.textTertiary
            }
            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width, 340)
                visible: pageState.view === "empty"
                spacing: 8
                Q7Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: pageState.emptyWhileSearching ? "search_off" : "psychology"
                    size: 40
                    color: Theme.colors.textTertiary
                }
                Q7Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: pageState.emptyTitle
                    weight: 600
                    wrapMode: Text.Wrap
                }
                Q7Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    visible: text.length > 0
                    text: pageState.emptyText
                    size: 13
                    color: Theme.colors.textSecondary
                    wrapMode: Text.Wrap
                }
            }

            ListView {
                id: list
                objectName: "memoryList"
                anchors.fill: parent
                visible: pageState.view === "list"
                spacing: 10
                clip: true
                bottomMargin: 24
                model: visible ? pageState.entries : []
                reuseItems: true
                Basic.ScrollBar.vertical: Q7ScrollBar {}

                delegate: Q7Card {
                    id: card
                    required property var modelData
                    width: list.width // qmllint disable unqualified
                    height: cardColumn.implicitHeight + 28

                    ColumnLayout {
                        id: cardColumn
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 8
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Rectangle {
                                implicitWidth: chipLabel.implicitWidth + 16
                                implicitHeight: 22
                                radius: 11
                                color: Theme.colors.accentSoft
                                Q7Label { id: chipLabel; anchors.centerIn: parent; text: card.modelData.kindLabel; size: 12; weight: 600; color: Theme.colors.accent; lineHeightFactor: 1 }
                            }
                            Q7Label {
                                Layout.fillWidth: true
                                text: card.modelData.subject
                                weight: 500
                                elide: Text.ElideRight
                            }
                            Row {
                                spacing: 3
                                Repeater {
                                    model: 5
                                    Rectangle {
                                        required property int index
                                        width: 5; height: 5; radius: 2.5
                                        color: index < card.modelData.importance ? Theme.colors.accent : Theme.colors.line // qmllint disable unqualified
                                    }
                                }
                            }
                        }
                        Q7Label { Layout.fillWidth: true; text: card.modelData.content; wrapMode: Text.Wrap }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 8
                            visible: card.modelData.tags.length > 0
                            Repeater {
                                model: card.modelData.tags
                                Q7Label { required property string modelData; text: modelData; size: 12; color: Theme.colors.textTertiary }
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            Q7Label { text: card.modelData.timeLabel; size: 12; color: Theme.colors.textTertiary }
                            Q7Label { visible: text.length > 0; text: card.modelData.usedText; size: 12; color: Theme.colors.textTertiary }
                            Item { Layout.fillWidth: true }
                            Q7Icon {
                                id: lock
                                visible: card.modelData.isProtected
                                name: "lock"
                                size: 16
                                color: Theme.colors.textTertiary
                                HoverHandler { id: lockHover }
                                Q7ToolTip { visible: lockHover.hovered; text: "内置记忆，删不掉也改不了" }
                            }
                            PageIconButton {
                                visible: !card.modelData.isProtected
                                iconName: "edit"; iconSize: 16; tip: "改一下"
                                onClicked: editDialog.openFor(card.modelData) // qmllint disable unqualified
                            }
                            PageIconButton {
                                visible: !card.modelData.isProtected
                                iconName: "close"; iconSize: 16; tip: "忘掉这条"
                                onClicked: {
                                    forgetDialog.entryId = card.modelData.id // qmllint disable unqualified
                                    forgetDialog.memoryText = card.modelData.content
                                    forgetDialog.open()
                                }
                            }
                        }
                    }
                }

                footer: Q7Label {
                    width: list.width // qmllint disable unqualified
                    topPadding: 12
                    horizontalAlignment: Text.AlignHCenter
                    text: pageState.footer // qmllint disable unqualified
                    size: 12
                    color: Theme.colors.textTertiary
                }
            }
        }
    }

    Q7Dialog {
        id: forgetDialog
        property string entryId
        property string memoryText
        title: "让它忘掉？"
        rejectText: "留着"
        acceptText: "忘掉"
        acceptDanger: true
        onConfirmed: pageState.forget(entryId)
        Q7Label { Layout.fillWidth: true; text: "「" + forgetDialog.memoryText + "」\n\n删了就真没了。"; wrapMode: Text.Wrap }
    }

    Q7Dialog {
        id: editDialog
        property string entryId
        property int importance: 3
        title: "改一下"
        rejectText: "算了"
        acceptText: "保存"

        function openFor(entry) {
            entryId = entry.id
            importance = entry.importance
            contentField.text = entry.content
            open()
            contentField.forceActiveFocus()
        }
        onConfirmed: pageState.save(entryId, contentField.text, importance)
        onClosed: contentField.text = ""

        Q7TextArea { id: contentField; Layout.fillWidth: true; hint: "一句话说清"; minLines: 2; maxLines: 5 }
        Q7Label { text: "重要度 " + editDialog.importance }
        Q7Slider {
            Layout.fillWidth: true
            from: 1; to: 5; stepSize: 1; snapMode: Basic.Slider.SnapAlways
            value: editDialog.importance
            onMoved: editDialog.importance = Math.round(value)
        }
    }
}
