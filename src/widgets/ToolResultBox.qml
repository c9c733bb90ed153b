import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The unfolded result of a tool call: selectable monospace text that
// scrolls beyond 320 px, and a copy button unless the result is empty.
Rectangle {
    id: box

    property string text
    property var toast: null
    readonly property bool empty: text.trim() === ""

    implicitHeight: column.implicitHeight + 2
    radius: 10
    border.width: 1
    border.color: Theme.colors.line
    color: Theme.colors.isLight ? Qt.tint(Theme.colors.background, Qt.rgba(0, 0, 0, 0.035)) : Theme.colors.background
    clip: true

    Column {
        id: column
        x: 1
        y: 1
        width: parent.width - 2

        Flickable {
            id: scroller
            width: parent.width
            height: Math.min(320, resultText.implicitHeight + 20)
            contentHeight: resultText.implicitHeight + 20
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Basic.ScrollBar.vertical: Q7ScrollBar {}

            TextEdit {
                id: resultText
                objectName: "resultText"
                x: 12
                y: 10
                width: scroller.width - 24
                text: box.empty ? "(它没有输出)" : box.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Theme.font(12.5 * Theme.textScale, 400, true)
                color: Theme.colors.textSecondary
                selectionColor: Theme.colors.accentSoft
                selectedTextColor: Theme.colors.textPrimary
            }
        }

        Q7Divider {
            width: parent.width
            visible: !box.empty
        }

        Item {
            width: parent.width
            height: 32
            visible: !box.empty

            Q7Button {
                objectName: "copyResult"
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                kind: "text"
                text: "复制"
                onClicked: {
                    ClipboardText.setText(box.text)
                    if (typeof box.toast === "function")
                        box.toast("复制好了") // qmllint disable type
                }
            }
        }
    }
}
