import QtQuick
import Q7

// An outlined button on a page, halfway along the backdrop's wash, as the
// skill store's "卸载" stands.
Rectangle {
    color: Theme.colors.background

    AmbientBackdrop { anchors.fill: parent }

    Q7Button {
        objectName: "outlined"
        anchors.centerIn: parent
        kind: "outlined"
        text: "卸载"
    }
}
