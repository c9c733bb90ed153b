import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7

// Asks to allow one tool call. `request`: {id, toolName, arguments (JSON
// text), reason}. Whatever closes it, `finished(id, approved)` follows once,
// approved only for "允许". Neither a tap outside nor Esc closes it, and "允许"
// never takes the first focus, so a key meant for the composer cannot
// approve a call.
Q7Dialog {
    id: dialog

    property var request: ({})
    property bool approved: false
    signal finished(var requestId, bool approved)

    preferredWidth: 460
    dismissable: false
    animated: false

    onClosed: finished(request.id, approved)

    function answer(allow) {
        approved = allow
        close()
    }

    Q7Label {
        objectName: "approvalTitle"
        Layout.fillWidth: true
        text: ChatPageLogic.approvalTitle(dialog.request.toolName || "")
        size: 17
        weight: 600
        lineHeightFactor: 1.4
        wrapMode: Text.Wrap
    }

    Q7Label {
        Layout.fillWidth: true
        visible: text !== ""
        text: dialog.request.reason || ""
        size: 13.5
        lineHeightFactor: 1.6
        color: Theme.colors.textSecondary
        wrapMode: Text.Wrap
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(220, preview.implicitHeight + 20)
        radius: 10
        color: Theme.colors.background
        border.width: 1
        border.color: Theme.colors.line
        clip: true
        Flickable {
            anchors.fill: parent
            contentHeight: preview.implicitHeight + 20
            boundsBehavior: Flickable.StopAtBounds
            Basic.ScrollBar.vertical: Q7ScrollBar {}
            TextEdit {
                id: preview
                objectName: "approvalPreview"
                x: 10
                y: 10
                width: parent.width - 20
                text: ChatPageLogic.approvalPreview(dialog.request.arguments || "{}", dialog.request.path || "")
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font: Theme.font(12.5 * Theme.textScale, 400, true)
                color: Theme.colors.textPrimary
                selectionColor: Theme.colors.accentSoft
            }
        }
    }

    Q7Label {
        Layout.fillWidth: true
        text: "上面是原话，没有省略。看着不对就点「不要」——它不会换个说法再试。"
        size: 12
        lineHeightFactor: 1.5
        color: Theme.colors.textTertiary
        wrapMode: Text.Wrap
    }

    actions: [
        Q7Button {
            objectName: "denyButton"
            kind: "text"
            text: "不要"
            focusPolicy: Qt.TabFocus
            onClicked: dialog.answer(false)
        },
        Q7Button {
            objectName: "allowButton"
            kind: "filled"
            text: "允许"
            focusPolicy: Qt.TabFocus
            onClicked: dialog.answer(true)
        }
    ]
}
