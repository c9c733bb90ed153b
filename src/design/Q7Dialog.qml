import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Q7

// The application's one dialog: a glass panel on the raised surface (opaque
// enough that nothing behind it reads through), 22 px corners, over a
// dimmed window, its content scrolling when the window is short. Content
// that scrolls says so: its scroll bar stays shown, and the edge where it
// is cut fades out.
//
// The content is laid out in a column (children take Layout.fillWidth).
// Buttons: the standard pair (`rejectText` first, then `acceptText`; either
// may be empty), and/or the caller's own in `actions`, in order before the
// pair. The main button is filled, in the danger colour for a destructive
// answer. accept() emits confirmed() and, unless `closesOnAccept` is false
// (a form that checks its fields first and closes itself), closes
// answering yes; every other way of closing answers no: `answered(yes)`
// follows every close exactly once.
Basic.Popup {
    id: dialog

    property string title
    default property alias content: body.data
    property alias actions: customActions.data
    property real preferredWidth: 420
    property real maxHeight: parent ? parent.height - 48 : 10000
    property string rejectText: ""
    property string acceptText: ""
    property bool acceptDanger: false
    property bool acceptEnabled: true
    property bool closesOnAccept: true
    // A tap outside and Escape close it; off for questions that must be
    // answered by a button.
    property bool dismissable: true
    // Off for dialogs a request opens and closes: they appear and go at once,
    // so the next request's dialog never waits for the last one's exit.
    property bool animated: true
    property bool acceptedNow: false

    signal confirmed()
    signal answered(bool yes)

    function ask() {
        acceptedNow = false
        open()
    }
    function accept() {
        if (!acceptEnabled)
            return
        confirmed()
        if (closesOnAccept)
            confirm()
    }
    // Closes answering yes (a form whose fields passed).
    function confirm() {
        acceptedNow = true
        close()
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    width: parent ? Math.min(preferredWidth, parent.width - 48) : preferredWidth
    height: Math.min(implicitHeight, maxHeight)
    padding: 22
    topPadding: 20
    bottomPadding: 14
    closePolicy: dismissable ? (Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutside) : Basic.Popup.NoAutoClose

    onAboutToShow: acceptedNow = false
    onClosed: {
        const yes = acceptedNow
        acceptedNow = false
        answered(yes)
    }

    enter: animated ? fadeIn : null
    exit: animated ? fadeOut : null
    Transition {
        id: fadeIn
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.reducedMotion ? 0 : 180
                          easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: Theme.reducedMotion ? 0 : 180
                          easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
    }
    Transition {
        id: fadeOut
        NumberAnimation { property: "opacity"; to: 0; duration: Theme.reducedMotion ? 0 : 120 }
    }

    background: GlassPanel {
        // Sized by the dialog, never the other way round.
        implicitWidth: 0
        implicitHeight: 0
        radius: 22
        tint: Theme.colors.raisedSurface
        liquidRim: true
        Rectangle {
            anchors.fill: parent
            radius: 22
            color: "transparent"
            border.width: 1
            border.color: Theme.colors.glassLine
        }
    }

    T.Overlay.modal: Rectangle {
        color: Theme.dark ? Qt.rgba(0, 0, 0, 0.5) : Qt.rgba(0.106, 0.094, 0.078, 0.32)
    }

    contentItem: ColumnLayout {
        spacing: 14

        Q7Label {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            visible: dialog.title !== ""
            text: dialog.title
            size: 17
            weight: 600
            lineHeightFactor: 1.4
            wrapMode: Text.Wrap
        }

        Q7Scroller {
            id: scroller
            objectName: "dialogScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Into the right padding: the scroll bar's own gutter.
            Layout.rightMargin: -gutter
            Layout.preferredHeight: body.implicitHeight
            implicitHeight: body.implicitHeight
            contentHeight: body.implicitHeight
            // The surface the dialog's glass shows: its tint under the
            // panel's white veil.
            surface: Qt.tint(Theme.colors.raisedSurface, Qt.rgba(1, 1, 1, 0.1))

            ColumnLayout {
                id: body
                width: scroller.columnWidth
                spacing: 10
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: customActions.children.length > 0 || dialog.rejectText !== "" || dialog.acceptText !== ""
            spacing: 8
            Item { Layout.fillWidth: true }
            Row {
                id: customActions
                spacing: 8
            }
            Q7Button {
                objectName: "cancelButton"
                visible: dialog.rejectText !== ""
                kind: "text"
                text: dialog.rejectText
                // Never the first focus: a key meant elsewhere cannot answer.
                focusPolicy: Qt.TabFocus
                onClicked: dialog.close()
            }
            Q7Button {
                objectName: "confirmButton"
                visible: dialog.acceptText !== ""
                kind: "filled"
                danger: dialog.acceptDanger
                text: dialog.acceptText
                enabled: dialog.acceptEnabled
                focusPolicy: Qt.TabFocus
                onClicked: dialog.accept()
            }
        }
    }
}
