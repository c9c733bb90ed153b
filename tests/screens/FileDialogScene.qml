import QtQuick
import Q7

// The chat page alone, with hooks to ask its own file picker for a picture
// or a file and to see the URL it answered (null for a cancel).
Item {
    id: scene

    property var picked: "nothing yet"

    function pickImage() {
        page.chooseFile("image").then((url) => { scene.picked = url })
    }
    function pickFile() {
        page.chooseFile("file").then((url) => { scene.picked = url })
    }

    ChatPage {
        id: page
        objectName: "page"
        anchors.fill: parent
    }
}
