import QtQuick
import QtQuick.Controls.Basic
import Q7

// Shown in place of everything when the program could not start: what
// happened and the error to copy. It offers nothing to do but read it.
Rectangle {
    id: failure

    property string errorText

    color: Theme.colors.background

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: Q7ScrollBar {}

        Column {
            id: column
            width: Math.min(520, scroller.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(32, (scroller.height - implicitHeight) / 2)
            spacing: 16

            Q7Mark {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56
                height: 56
                size: 56
            }

            Q7Label {
                objectName: "failureTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "起不来"
                size: 22
                weight: 600
            }

            Q7Label {
                width: parent.width
                wrapMode: Text.Wrap
                text: "tolvane v38 在启动的时候出错了。这通常是本地存储没起来（权限、磁盘空间，或者打包时漏了某个动态库）。"
                color: Theme.colors.textSecondary
                lineHeightFactor: 1.6
            }

            Rectangle {
                width: parent.width
                height: errorField.implicitHeight + 24
                radius: 10
                color: Theme.colors.background
                border.width: 1
                border.color: Theme.colors.line

                TextEdit {
                    id: errorField
                    objectName: "failureError"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: failure.errorText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    wrapMode: TextEdit.Wrap
                    font: Theme.font(13 * Theme.textScale, 400, true)
                    color: Theme.colors.danger
                    selectionColor: Theme.colors.accentSoft
                    selectedTextColor: Theme.colors.textPrimary
                }
            }

            Q7Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "完整堆栈在调试日志里。"
                color: Theme.colors.textTertiary
                size: 12
            }
        }
    }
}
