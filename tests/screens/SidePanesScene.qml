import QtQuick
import Q7

// The chat column's workflow card beside the workbench pane.
Rectangle {
    property alias workflow: overlay.workflow
    property alias todos: bench.todos
    property alias tab: bench.tab
    property alias tasks: bench.tasks

    color: Theme.colors.background

    AmbientBackdrop { anchors.fill: parent }

    Item {
        id: column
        width: parent.width - bench.width
        height: parent.height
        WorkflowOverlay {
            id: overlay
            objectName: "overlay"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 20
        }
    }

    WorkbenchPane {
        id: bench
        objectName: "bench"
        anchors.right: parent.right
        height: parent.height
        tab: "tasks"
        workflow: overlay.workflow
    }
}
