import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Q7

// A modal question of the settings: the first button cancels, the second
// confirms (in the danger colour for what cannot be undone). Every way of
// closing answers exactly once; only the second button answers yes.
Basic.Popup {
    id: dialog

    property string title
    property string cancelText: "取消"
    property string confirmText: "确定"
    property bool danger: false
    default property alias body: content.data
    signal answered(bool yes)

    property bool confirmed: false

    function ask() {
        confirmed = false
        open()
    }
    function confirm() {
        confirmed = true
        close()
    }

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(420, (parent ? parent.width : 420) - 32)
    padding: 22
    onClosed: answered(confirmed)

    background: Rectangle {
        radius: 20
        color: Theme.colors.panelSurface
        border.width: 1
        border.color: Theme.colors.line
    }

    contentItem: ColumnLayout {
        spacing: 14
        Q7Label {
            text: dialog.title
            size: 17
            weight: 600
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            id: content
            Layout.fillWidth: true
            spacing: 10
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            SettingsButton {
                objectName: "cancelButton"
                kind: "text"
                text: dialog.cancelText
                onClicked: dialog.close()
            }
            SettingsButton {
                objectName: "confirmButton"
                kind: dialog.danger ? "text" : "filled"
                tone: dialog.danger ? Theme.colors.danger : "white"
                text: dialog.confirmText
                onClicked: dialog.confirm()
            }
        }
    }
}
