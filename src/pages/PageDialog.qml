import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Q7

// A modal dialog of the management pages: a title, the caller's content,
// and up to two buttons (the cancelling one first). accept() and reject()
// close it; a confirming button that must not close (a form with a blank
// field) handles confirmed and closes it itself.
Basic.Popup {
    id: dialog

    property string title
    property string rejectText: "取消"
    property string acceptText: "好"
    property bool acceptDanger: false
    property bool acceptEnabled: true
    property bool closesOnAccept: true
    property real dialogWidth: 440
    default property alias content: body.data

    signal confirmed()
    signal cancelled()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(dialogWidth, (parent ? parent.width : dialogWidth) - 32)
    modal: true
    focus: true
    padding: 20
    closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutside

    onClosed: if (!acceptedNow) cancelled(); else acceptedNow = false
    property bool acceptedNow: false

    function accept() {
        acceptedNow = closesOnAccept
        confirmed()
        if (closesOnAccept) close()
    }

    background: Rectangle {
        radius: 22
        color: Theme.colors.raisedSurface
        border.width: 1
        border.color: Theme.colors.line
    }
    T.Overlay.modal: Rectangle {
        color: Theme.dark ? Qt.rgba(0, 0, 0, 0.5) : Qt.rgba(0.106, 0.094, 0.078, 0.32)
    }

    contentItem: ColumnLayout {
        spacing: 14

        Q7Label {
            Layout.fillWidth: true
            text: dialog.title
            size: 17
            weight: 600
            wrapMode: Text.Wrap
            visible: text.length > 0
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 10
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Q7Button {
                objectName: "rejectButton"
                visible: dialog.rejectText.length > 0
                kind: "text"
                text: dialog.rejectText
                onClicked: dialog.close()
            }
            Q7Button {
                objectName: "acceptButton"
                kind: "text"
                text: dialog.acceptText
                enabled: dialog.acceptEnabled
                contentItem: Q7Label {
                    text: dialog.acceptText
                    size: 15
                    weight: 600
                    lineHeightFactor: 1.2
                    horizontalAlignment: Text.AlignHCenter
                    color: !dialog.acceptEnabled ? Theme.colors.textTertiary
                                                 : dialog.acceptDanger ? Theme.colors.danger : Theme.colors.accent
                }
                onClicked: dialog.accept()
            }
        }
    }
}
