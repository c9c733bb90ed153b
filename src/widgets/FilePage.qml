import QtQuick
import Q7

// A conversation file as a page of its own, for windows too narrow for the
// side pane: the file's name in the top bar, the pane below.
Item {
    id: page

    property var file: ({})
    signal back()

    PageBar {
        id: bar
        width: parent.width
        title: page.file ? page.file.name || "" : ""
        onBackClicked: page.back()
    }

    FilePane {
        objectName: "standaloneFilePane"
        anchors.top: bar.bottom
        width: parent.width
        height: parent.height - bar.height
        standalone: true
        file: page.file
    }
}
