import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Q7

// A modal sheet from the bottom of the window: at most 78 % of its height,
// rounded top corners, the raised surface and a top hairline; its content
// scrolls.
Basic.Popup {
    id: sheet

    default property alias content: column.data
    property real maxWidth: 760

    parent: T.Overlay.overlay
    modal: true
    focus: true
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    width: parent ? Math.min(parent.width, maxWidth) : maxWidth
    height: Math.min(column.implicitHeight + topPadding + bottomPadding, parent ? parent.height * 0.78 : 600)
    padding: 20
    topPadding: 24
    closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutside

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: Theme.reducedMotion ? 0 : 220; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
    }

    T.Overlay.modal: Rectangle {
        color: Theme.dark ? Qt.rgba(0, 0, 0, 0.5) : Qt.rgba(0.106, 0.094, 0.078, 0.32)
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.bottomMargin: -22
            radius: 22
            color: Theme.colors.raisedSurface
            border.width: 1
            border.color: Theme.colors.line
        }
    }

    contentItem: Basic.ScrollView {
        id: scroller
        clip: true
        contentWidth: availableWidth
        Column {
            id: column
            width: scroller.availableWidth
            spacing: 12
        }
    }
}
