import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Q7

// The model's question. `question`: {id, question, options: [{label,
// description}], multiSelect}. Whatever closes it, `finished(id, answer)`
// follows once with {selected, customText, dismissed, note}; closed from
// outside it answers dismissed with "界面关掉了" unless the page set another.
Basic.Popup {
    id: dialog

    property var question: ({})
    property var selected: []
    property bool ownAnswerShown: false
    property var answer: null
    signal finished(var questionId, var answer)

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(480, (parent ? parent.width : 480) - 32)
    height: Math.min(implicitHeight, (parent ? parent.height : 600) * 0.72)
    modal: true
    focus: true
    closePolicy: Basic.Popup.NoAutoClose
    padding: 0
    background: GlassPanel { radius: 18; blur: 0; liquidRim: true }

    onClosed: finished(question.id, answer !== null ? answer
                                                    : { selected: [], customText: null, dismissed: true, note: "界面关掉了" })

    function closeWith(result) {
        if (answer === null)
            answer = result
        close()
    }
    function choose(label) {
        if (question.multiSelect)
            selected = ChatPageLogic.toggleSelection(selected, label)
        else
            closeWith({ selected: [label], customText: null, dismissed: false, note: null })
    }
    function sendOwn() {
        const text = ownField.text.trim()
        if (text === "") {
            ownAnswerShown = false
            return
        }
        closeWith({ selected: [], customText: text, dismissed: false, note: null })
    }

    contentItem: Column {
        id: body
        padding: 20
        spacing: 12

        Item {
            width: dialog.width - 40
            height: 24
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Rectangle { width: 6; height: 6; radius: 3; color: Theme.colors.accent; anchors.verticalCenter: parent.verticalCenter }
                Q7Label { text: "想问你一件事"; size: 12.5; lineHeightFactor: 1.3; color: Theme.colors.textTertiary }
            }
            Item {
                objectName: "closeMark"
                anchors.right: parent.right
                width: 24
                height: 24
                Accessible.role: Accessible.Button
                Accessible.name: "关掉"
                ChatIcon { anchors.centerIn: parent; kind: "close"; size: 13; color: Theme.colors.textTertiary }
                TapHandler {
                    onTapped: dialog.closeWith({ selected: [], customText: null, dismissed: true, note: "用户自己关掉了" })
                }
            }
        }

        Q7Label {
            width: dialog.width - 40
            text: dialog.question.question || ""
            size: 15.5
            weight: 600
            lineHeightFactor: 1.5
            wrapMode: Text.Wrap
        }

        Repeater {
            model: dialog.question.options || []
            delegate: Rectangle {
                id: tile
                required property var modelData
                readonly property bool ticked: dialog.selected.indexOf(modelData.label) >= 0
                objectName: "option-" + modelData.label
                width: dialog.width - 40
                height: tileColumn.implicitHeight + 20
                radius: 12
                color: ticked ? Theme.colors.accentSoft
                     : tap.pressed ? Qt.darker(Theme.colors.cardSurface, 1.06)
                     : tileHover.hovered ? Qt.lighter(Theme.colors.cardSurface, 1.04) : Theme.colors.cardSurface
                border.width: 1
                border.color: Theme.colors.line
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.onPressAction: dialog.choose(modelData.label)
                Row {
                    x: 12
                    y: 10
                    spacing: 10
                    Rectangle {
                        visible: dialog.question.multiSelect === true
                        width: 16
                        height: 16
                        radius: 4
                        y: 2
                        color: tile.ticked ? Theme.colors.accent : "transparent"
                        border.width: 1
                        border.color: Theme.colors.lineStrong
                    }
                    Column {
                        id: tileColumn
                        width: tile.width - 24 - (dialog.question.multiSelect ? 26 : 0)
                        Q7Label { width: parent.width; text: tile.modelData.label; size: 14; weight: 500; lineHeightFactor: 1.5; wrapMode: Text.Wrap }
                        Q7Label {
                            width: parent.width
                            visible: (tile.modelData.description || "") !== ""
                            text: tile.modelData.description || ""
                            size: 12.5
                            lineHeightFactor: 1.5
                            color: Theme.colors.textTertiary
                            wrapMode: Text.Wrap
                        }
                    }
                }
                HoverHandler { id: tileHover }
                TapHandler { id: tap; onTapped: dialog.choose(tile.modelData.label) }
            }
        }

        Item {
            objectName: "ownAnswerRow"
            visible: !dialog.ownAnswerShown
            width: dialog.width - 40
            height: 32
            Q7Label { anchors.verticalCenter: parent.verticalCenter; text: "✎ 都不是，我自己写"; size: 13; lineHeightFactor: 1.3; color: Theme.colors.accent }
            TapHandler {
                onTapped: {
                    dialog.ownAnswerShown = true
                    Qt.callLater(() => ownField.forceActiveFocus())
                }
            }
        }

        Row {
            visible: dialog.ownAnswerShown
            spacing: 6
            Q7TextField {
                id: ownField
                objectName: "ownAnswerField"
                width: dialog.width - 40 - 2 * 34 - 12
                placeholderText: "想要什么，直接说"
                onAccepted: dialog.sendOwn()
            }
            Q7Button { width: 34; kind: "text"; text: "↑"; onClicked: dialog.sendOwn() }
            Q7Button { width: 34; kind: "text"; text: "×"; onClicked: dialog.ownAnswerShown = false }
        }

        Item {
            visible: dialog.question.multiSelect === true
            width: dialog.width - 40
            height: 36
            Q7Label {
                objectName: "selectionFooter"
                anchors.verticalCenter: parent.verticalCenter
                text: ChatPageLogic.selectionFooter(dialog.selected.length)
                size: 12.5
                lineHeightFactor: 1.3
                color: Theme.colors.textTertiary
            }
            Q7Button {
                objectName: "doneButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "好了"
                enabled: dialog.selected.length > 0
                onClicked: if (dialog.selected.length > 0)
                               dialog.closeWith({ selected: dialog.selected, customText: null, dismissed: false, note: null })
            }
        }
    }
}
