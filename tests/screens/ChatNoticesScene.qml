import QtQuick
import Q7

// The chat page over a chat state the check hands in.
Item {
    id: scene

    property var chat: null

    AmbientBackdrop { anchors.fill: parent }

    ChatPage {
        objectName: "page"
        anchors.fill: parent
        chat: scene.chat
    }
}
