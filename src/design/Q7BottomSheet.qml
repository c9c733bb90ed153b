import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Q7

// A sheet that rises from the bottom edge: raised fill, rounded top
// corners, square bottom ones, a drag handle.
Basic.Drawer {
    id: sheet

    default property alias content: body.data

    parent: T.Overlay.overlay
    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: Math.min(body.childrenRect.height + 28, parent ? parent.height * 0.9 : 0)
    modal: true
    interactive: true
    padding: 0

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 22
            color: Theme.colors.raisedSurface
        }
        // Square bottom corners: the lower half is filled without rounding.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.height / 2
            color: Theme.colors.raisedSurface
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

    contentItem: Item {
        Item {
            id: body
            anchors.fill: parent
            anchors.topMargin: 28
        }
    }

    T.Overlay.modal: Rectangle {
        color: Theme.dark ? Qt.rgba(0, 0, 0, 0.5) : Qt.rgba(0.106, 0.094, 0.078, 0.32)
    }
}
