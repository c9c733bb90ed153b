import QtQuick
import Q7

Rectangle {
    property alias model: list.model

    color: Theme.colors.background

    AmbientBackdrop { anchors.fill: parent }

    ChatMessageList {
        id: list
        objectName: "list"
        anchors.fill: parent
        openTool: (trace) => {}
    }
}
