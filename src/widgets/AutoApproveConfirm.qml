import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Q7

// The warning that must be accepted before auto mode is switched on. ask()
// opens it; finished(true) only for "我知道，打开", every other way of
// closing (the other button, Esc, a tap outside) gives finished(false).
Basic.Popup {
    id: dialog

    signal finished(bool accepted)
    property bool accepted: false

    function ask() {
        accepted = false
        open()
    }

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(440, (parent ? parent.width : 440) - 32)
    padding: 22
    onClosed: finished(accepted)

    background: Rectangle {
        radius: 20
        color: Theme.colors.panelSurface
        border.width: 1
        border.color: Theme.colors.line
    }

    contentItem: ColumnLayout {
        spacing: 12
        Q7Label {
            text: "打开自动模式？"
            size: 17
            weight: 600
            Layout.fillWidth: true
        }
        Q7Label {
            text: "之后需要确认的操作——删文件、改东西、跑命令——它都会直接做，不再问你。"
            size: 14
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Q7Label {
            text: "还能拦住的只有两条：系统目录不让写、每一步都记进审计日志（标成「自动」）。买错东西、删错东西这一类，事后没法替你撤销。"
            size: 13
            color: Theme.colors.textSecondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Q7Button {
                objectName: "declineButton"
                kind: "text"
                text: "先不用"
                onClicked: dialog.close()
            }
            Q7Button {
                id: acceptButton
                objectName: "acceptButton"
                kind: "text"
                text: "我知道，打开"
                Component.onCompleted: contentItem.color = Qt.binding(() => Theme.colors.danger)
                onClicked: {
                    dialog.accepted = true
                    dialog.close()
                }
            }
        }
    }
}
