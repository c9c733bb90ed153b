import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Q7

// The theme's dialog: raised fill, 22 px corners, 24 px from the window's
// edges, over a dimmed window. Actions go in `actions`, the cancelling one
// first; a tap outside or Escape dismisses.
Basic.Dialog {
    id: dialog

    default property alias content: body.data
    property alias actions: actionRow.data
    property real preferredWidth: 400

    parent: T.Overlay.overlay
    anchors.centerIn: T.Overlay.overlay
    modal: true
    focus: true
    margins: 24
    width: parent ? Math.min(preferredWidth, parent.width - 48) : preferredWidth
    leftPadding: 24
    rightPadding: 24
    topPadding: title !== "" ? 12 : 24
    bottomPadding: 8
    closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutside

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.reducedMotion ? 0 : 180
                          easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: Theme.reducedMotion ? 0 : 180
                          easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: Theme.reducedMotion ? 0 : 120 }
    }

    background: Rectangle {
        radius: 22
        color: Theme.colors.raisedSurface
    }

    header: Q7Label {
        text: dialog.title
        visible: text !== ""
        size: 17
        weight: 600
        lineHeightFactor: 1.4
        leftPadding: 24
        rightPadding: 24
        topPadding: 22
        elide: Text.ElideRight
    }

    contentItem: Item {
        id: body
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }

    footer: Item {
        implicitHeight: actionRow.children.length > 0 ? actionRow.implicitHeight + 24 : 16
        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            anchors.topMargin: 4
            spacing: 8
        }
    }

    T.Overlay.modal: Rectangle {
        color: Theme.dark ? Qt.rgba(0, 0, 0, 0.5) : Qt.rgba(0.106, 0.094, 0.078, 0.32)
    }
}
