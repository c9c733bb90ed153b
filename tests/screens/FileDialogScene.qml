import QtQuick
import Q7

// The chat page alone, with a hook to start a pick through its own file
// dialog and to see what the pick gave.
Item {
    id: scene

    property var picked: "nothing yet"

    function pickFile() {
        page.pick("file").then((value) => { scene.picked = value })
    }

    ChatPage {
        id: page
        objectName: "page"
        anchors.fill: parent
    }
}
