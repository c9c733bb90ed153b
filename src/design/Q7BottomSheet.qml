import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Q7

// The application's one sheet: rises from the bottom of the window, at
// most 78 % of its height (and `maxWidth` wide, centred), rounded top
// corners on the raised surface with a top hairline and a drag handle; its
// content is a column that scrolls and, like a dialog's, says so. A tap
// outside and Escape close it.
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
    topPadding: 30
    // The scroll bar's gutter lies in the right padding.
    rightPadding: padding - scroller.gutter
    closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutside

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: Theme.reducedMotion ? 0 : 220
                          easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
    }

    T.Overlay.modal: Rectangle {
        color: Theme.dark ? Qt.rgba(0, 0, 0, 0.5) : Qt.rgba(0.106, 0.094, 0.078, 0.32)
    }

    background: Item {
        clip: true
        Rectangle {
            anchors.fill: parent
            anchors.bottomMargin: -22
            radius: 22
            color: Theme.colors.raisedSurface
            border.width: 1
            border.color: Theme.colors.line
        }
        Rectangle {
            objectName: "dragHandle"
            width: 32
            height: 4
            radius: 2
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 10
            color: Theme.colors.lineStrong
        }
    }

    contentItem: Q7Scroller {
        id: scroller
        objectName: "sheetScroller"
        contentHeight: column.implicitHeight
        Column {
            id: column
            width: scroller.columnWidth
            spacing: 12
        }
    }
}
