import QtQuick
import QtQuick.Layouts
import Q7

// The model's question: the chat state's pending question (`question`:
// {pending, requestId, question, options: [{label, description}],
// multiSelect}). Open while that question waits, opened afresh for each new
// one; an answer gives `decided(requestId, answer)` once, with {selected,
// customText, dismissed, note}, and the state then drops the question.
Q7Dialog {
    id: dialog

    property var question: ({})
    readonly property var questionId: question && question.pending ? question.requestId : undefined
    property var selected: []
    property bool ownAnswerShown: false
    property var answer: null
    signal decided(var questionId, var answer)

    preferredWidth: 480
    maxHeight: parent ? parent.height * 0.72 : 600
    dismissable: false
    animated: false

    onQuestionIdChanged: show()
    Component.onCompleted: show()
    function show() {
        if (opened)
            close()
        selected = []
        ownAnswerShown = false
        answer = null
        if (questionId !== undefined)
            open()
    }
    function closeWith(result) {
        if (answer !== null)
            return
        answer = result
        decided(questionId, result)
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

    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: 24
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
                onTapped: dialog.closeWith(ChatPageLogic.dismissedAnswer(true))
            }
        }
    }

    Q7Label {
        Layout.fillWidth: true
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
            readonly property bool ticked: dialog.selected.indexOf(modelData.label) >= 0 // qmllint disable unqualified
            objectName: "option-" + modelData.label
            Layout.fillWidth: true
            Layout.preferredHeight: tileColumn.implicitHeight + 20
            radius: 12
            color: ticked ? Theme.colors.accentSoft
                 : tap.pressed ? Qt.darker(Theme.colors.cardSurface, 1.06)
                 : tileHover.hovered ? Qt.lighter(Theme.colors.cardSurface, 1.04) : Theme.colors.cardSurface
            border.width: 1
            border.color: Theme.colors.line
            Accessible.role: Accessible.Button
            Accessible.name: modelData.label
            Accessible.onPressAction: dialog.choose(modelData.label) // qmllint disable unqualified
            Row {
                x: 12
                y: 10
                spacing: 10
                Rectangle {
                    visible: dialog.question.multiSelect === true // qmllint disable unqualified
                    width: 16
                    height: 16
                    radius: 4
                    y: 2
                    color: tile.ticked ? Theme.colors.accent : "transparent"
                    border.width: tile.ticked ? 0 : 1
                    border.color: Theme.colors.lineStrong
                    ChatIcon { anchors.centerIn: parent; visible: tile.ticked; kind: "check"; size: 12; color: "white" }
                }
                Column {
                    id: tileColumn
                    width: tile.width - 24 - (dialog.question.multiSelect ? 26 : 0) // qmllint disable unqualified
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
            TapHandler { id: tap; onTapped: dialog.choose(tile.modelData.label) } // qmllint disable unqualified
        }
    }

    Item {
        objectName: "ownAnswerRow"
        visible: !dialog.ownAnswerShown
        Layout.fillWidth: true
        Layout.preferredHeight: 32
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Q7Icon { anchors.verticalCenter: parent.verticalCenter; name: "edit"; size: 16; color: Theme.colors.accent }
            Q7Label { anchors.verticalCenter: parent.verticalCenter; text: "都不是，我自己写"; size: 13; lineHeightFactor: 1.3; color: Theme.colors.accent }
        }
        TapHandler {
            onTapped: {
                dialog.ownAnswerShown = true
                Qt.callLater(() => ownField.forceActiveFocus()) // qmllint disable type
            }
        }
    }

    RowLayout {
        visible: dialog.ownAnswerShown
        Layout.fillWidth: true
        spacing: 4
        Q7TextField {
            id: ownField
            objectName: "ownAnswerField"
            Layout.fillWidth: true
            placeholderText: "想要什么，直接说"
            onAccepted: dialog.sendOwn()
        }
        Q7Button { kind: "filled"; iconName: "arrow_up"; Accessible.name: "发送"; onClicked: dialog.sendOwn() }
        Q7Button { kind: "text"; iconName: "close"; Accessible.name: "不写了"; onClicked: dialog.ownAnswerShown = false }
    }

    Item {
        visible: dialog.question.multiSelect === true
        Layout.fillWidth: true
        Layout.preferredHeight: 40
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
