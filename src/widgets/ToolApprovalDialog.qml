import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7

// Asks to allow one tool call: the chat state's pending approval
// (`request`: {pending, requestId, toolName, arguments (JSON text), reason,
// path}). Open while that request waits, opened afresh for each new one;
// "允许" and "不要" give `decided(requestId, approved)` for the request
// shown, and the state then drops it. Neither a tap outside nor Esc closes
// it, and "允许" never takes the first focus, so a key meant for the
// composer cannot approve a call.
Q7Dialog {
    id: dialog

    property var request: ({})
    readonly property var requestId: request && request.pending ? request.requestId : undefined
    signal decided(var requestId, bool approved)

    preferredWidth: 460
    dismissable: false
    animated: false

    onRequestIdChanged: show()
    Component.onCompleted: show()
    function show() {
        if (opened)
            close()
        if (requestId !== undefined)
            open()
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
            onClicked: dialog.decided(dialog.requestId, false)
        },
        Q7Button {
            objectName: "allowButton"
            kind: "filled"
            text: "允许"
            focusPolicy: Qt.TabFocus
            onClicked: dialog.decided(dialog.requestId, true)
        }
    ]
}
