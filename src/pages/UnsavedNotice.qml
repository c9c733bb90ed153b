import QtQuick
import Q7

// A strip under a settings page's bar: while the last change could not be
// saved, it says that what the page shows holds for this run only.
Rectangle {
    id: strip

    // The settings state object.
    property var settings: null

    objectName: "unsavedNotice"
    visible: line.text.length > 0
    height: visible ? line.implicitHeight + 16 : 0
    color: Theme.colors.raisedSurface

    Q7Label {
        id: line
        objectName: "unsavedText"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(760, parent.width - 32)
        x: (parent.width - width) / 2
        text: strip.settings ? strip.settings.unsavedNotice : ""
        color: Theme.colors.danger
        size: 13
        wrapMode: Text.Wrap
    }
}
